/*
 * Reads the central directory of a ZIP archive held whole in memory, without touching the entries'
 * data. The end record is searched for from the back and gives the directory's offset and entry
 * count, taken from the ZIP64 record where the short fields overflow. One walker then steps
 * through the records, checking each against the archive's bounds, and hands them to a callback
 * that may stop it. Collecting the records and looking up a name both run on that walker, while
 * the entry count comes from the end record alone.
 */
#include "doctext/zip_directory.h"

#include <algorithm>
#include <optional>

#include "doctext/binary_read.h"

namespace korvel::doctext::zip_safe {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kRecordSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kRecordSize = 46;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint32_t kMore32 = 0xFFFFFFFF;
constexpr std::uint16_t kMore16 = 0xFFFF;

// The low half comes first, as ZIP stores its numbers little-endian.
std::uint64_t u64(std::string_view b, std::size_t at) {
    return static_cast<std::uint64_t>(binary::u32(b, at)) |
           static_cast<std::uint64_t>(binary::u32(b, at + 4)) << 32;
}

// Both values are as the archive claims them; `walk_records` checks them against the bytes.
struct Directory {
    std::uint64_t offset;
    std::uint64_t count;
};

// The last end-of-directory record (a comment may follow it), and its ZIP64
// counterpart when the short fields overflow.
std::optional<Directory> find_directory(std::string_view b) {
    if (b.size() < kEndSize) return std::nullopt;
    std::size_t at = b.size() - kEndSize;
    // The comment after the end record has a 16-bit length, so the record starts at most 65535
    // bytes before the last place it fits.
    const std::size_t lowest = at > kMore16 ? at - kMore16 : 0;
    while (binary::u32(b, at) != kEndSignature) {
        if (at == lowest) return std::nullopt;
        --at;
    }
    Directory directory{binary::u32(b, at + 16), binary::u16(b, at + 10)};
    if (directory.offset != kMore32 && directory.count != kMore16) return directory;
    // Without a ZIP64 counterpart the short fields stand as written: a
    // count of 65535 is then at least that many entries.
    const bool short_fits = directory.offset != kMore32;
    // The locator stands directly before the end record, so with fewer than 20 bytes there it
    // cannot exist.
    if (at < kEnd64LocatorSize) return short_fits ? std::optional(directory) : std::nullopt;
    const std::size_t locator = at - kEnd64LocatorSize;
    if (binary::u32(b, locator) != kEnd64LocatorSignature)
        return short_fits ? std::optional(directory) : std::nullopt;
    const std::uint64_t end64 = u64(b, locator + 8);
    // The size comparison comes first so that the subtraction cannot wrap, and it makes the
    // narrowing to `size_t` below lossless.
    if (end64 > b.size() || b.size() - end64 < kEnd64Size ||
        binary::u32(b, static_cast<std::size_t>(end64)) != kEnd64Signature)
        return std::nullopt;
    const auto record = static_cast<std::size_t>(end64);
    return Directory{u64(b, record + 48), u64(b, record + 32)};
}

// Replaces the fields the record marks as overflowed with those of its ZIP64
// extra field, in the order the format lists them.
bool apply_zip64(std::string_view extra, DirectoryRecord& record) {
    const bool size = record.size == kMore32;
    const bool compressed = record.compressed_size == kMore32;
    const bool offset = record.local_offset == kMore32;
    if (!size && !compressed && !offset) return true;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = binary::u16(extra, at);
        const std::size_t length = binary::u16(extra, at + 2);
        // `substr` cuts a field that claims more than is left, and `take` then fails on the
        // missing bytes.
        const std::string_view field = extra.substr(at + 4, length);
        at += 4 + length;
        if (id != kZip64Extra) continue;
        std::size_t next = 0;
        const auto take = [&](std::uint64_t& value) {
            if (next + 8 > field.size()) return false;
            value = u64(field, next);
            next += 8;
            return true;
        };
        // Only overflowed fields are present, packed without gaps, so the order of these calls
        // matters. With size and offset marked but not the compressed size, size is read at 0 and
        // offset at 8.
        return (!size || take(record.size)) && (!compressed || take(record.compressed_size)) &&
               (!offset || take(record.local_offset));
    }
    // A field is marked as overflowed but no ZIP64 extra field gives its real value.
    return false;
}

// Calls `visit` with each record in archive order until it answers false;
// false when the directory cannot be walked that far.
template <typename Visit>
bool walk_records(std::string_view b, Visit&& visit) {
    const auto directory = find_directory(b);
    if (!directory || directory->offset > b.size()) return false;
    auto at = static_cast<std::size_t>(directory->offset);
    for (std::uint64_t i = 0; i < directory->count; ++i) {
        // `at` never exceeds `b.size()` here, by the offset check before the loop and the `end`
        // check within it, so the subtraction cannot wrap.
        if (b.size() - at < kRecordSize || binary::u32(b, at) != kRecordSignature) return false;
        const std::size_t name_length = binary::u16(b, at + 28);
        const std::size_t extra_length = binary::u16(b, at + 30);
        const std::size_t comment_length = binary::u16(b, at + 32);
        const std::size_t end = at + kRecordSize + name_length + extra_length + comment_length;
        if (end > b.size()) return false;
        DirectoryRecord record{b.substr(at + kRecordSize, name_length),
                               binary::u16(b, at + 10),
                               binary::u32(b, at + 16),
                               binary::u32(b, at + 20),
                               binary::u32(b, at + 24),
                               binary::u32(b, at + 42)};
        if (!apply_zip64(b.substr(at + kRecordSize + name_length, extra_length), record))
            return false;
        // Each record takes at least its fixed part: no more of them than
        // the bytes can hold are ever counted on.
        const auto most =
            std::min<std::uint64_t>(directory->count, (b.size() - directory->offset) / kRecordSize);
        // A visitor that stops early has what it wanted, so this counts as success and later
        // records stay unchecked.
        if (!visit(static_cast<std::size_t>(most), record)) return true;
        at = end;
    }
    return true;
}

}  // namespace

std::vector<DirectoryRecord> directory_records(std::string_view b) {
    std::vector<DirectoryRecord> records;
    const bool whole = walk_records(b, [&](std::size_t count, const DirectoryRecord& record) {
        // Reserved at the first record, since the bounded count is known only inside the walk.
        if (records.empty()) records.reserve(count);
        records.push_back(record);
        return true;
    });
    // A directory damaged part way yields nothing rather than its readable front, so an empty
    // result stands for both an empty and an unreadable directory.
    if (!whole) return {};
    return records;
}

// The count as declared, with no record read to confirm it; none when no end record is found.
std::optional<std::uint64_t> listed_entries(std::string_view b) {
    const auto directory = find_directory(b);
    if (!directory) return std::nullopt;
    return directory->count;
}

bool lists_name(std::string_view b, std::string_view name) {
    bool found = false;
    // The walk's own result is ignored: a match ahead of a damaged record still counts, and damage
    // met before a match reads as not listed. Stopping at the match keeps a later record from
    // overwriting `found`.
    walk_records(b, [&](std::size_t, const DirectoryRecord& record) {
        found = record.name == name;
        return !found;
    });
    return found;
}

}  // namespace korvel::doctext::zip_safe
