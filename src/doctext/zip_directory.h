// Where each central-directory record of a ZIP archive says its data lives.
// The ZIP reader hides the local-header offset; two records naming one local
// entry are one part, and only this offset shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvel::doctext::zip_safe {

struct DirectoryRecord {
    std::string_view name;  // as stored
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
};

// The records of the central directory in archive order, ZIP64 fields
// applied; empty when the directory cannot be walked. The names borrow from
// `archive`.
std::vector<DirectoryRecord> directory_records(std::string_view archive);

// How many entries the end-of-directory record says the archive lists (its
// ZIP64 counterpart when the short field overflows), read before anything
// else; none when there is no such record.
std::optional<std::uint64_t> listed_entries(std::string_view archive);

// Whether the directory holds a record of exactly that name, walked in place
// without keeping anything; false when it cannot be walked.
bool lists_name(std::string_view archive, std::string_view name);

}  // namespace korvel::doctext::zip_safe
