// Where each central-directory record of a ZIP archive says its data lives.
// The ZIP reader hides the local-header offset; two records naming one local
// entry are one part, and only this offset shows it.
#pragma once

#include <cstdint>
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

}  // namespace korvel::doctext::zip_safe
