// ZIP archives as the archive mutator sees them: a list of entries whose
// data is held inflated, read from whatever a mutation left (the central
// directory when it still leads somewhere, the local headers otherwise),
// and written back whole with correct sizes, CRCs and deflate, after which
// one field of the directory may be made to lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::fuzz {

struct ZipEntry {
    std::string name;
    std::string data;          // inflated for methods 0 and 8, as stored otherwise
    std::uint16_t method = 8;  // 0 stored, 8 deflate, anything else kept as it was
};

// The entries of an archive, each inflated up to `max_entry_bytes` and all
// of them up to four times that (a directory that names one large entry a
// thousand times would otherwise inflate it a thousand times: the entries
// past the total are left out); none when no entry can be found.
std::optional<std::vector<ZipEntry>> read_zip(std::string_view bytes, std::size_t max_entry_bytes);

// How the written archive's directory lies, if it does.
enum class DirectoryLie : std::uint8_t {
    None,
    EntryCount,      // the end record's counts
    DeclaredSize,    // one entry's uncompressed size, in the directory and its local header
    CompressedSize,  // one entry's compressed size in the directory
    Offset,          // one entry's local header offset
    NameLength,      // one entry's name length in the directory
    Method,          // one entry's compression method
    Flags,           // one entry's flags (encryption, data descriptor)
    Crc,             // one entry's CRC
    RepeatedRecord,  // one directory record listed many times
    DirectoryStart,  // the end record's directory offset and size
    Count,
};

// `choice` picks the entry and the value the lie takes.
std::string write_zip(const std::vector<ZipEntry>& entries, DirectoryLie lie = DirectoryLie::None,
                      std::uint32_t choice = 0, int level = 6);

}  // namespace korvel::fuzz
