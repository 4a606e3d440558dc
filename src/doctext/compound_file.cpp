/*
 * Opens a compound file held in memory and hands out its streams by name. Opening works in a fixed
 * order, since each step needs the one before: the header gives the sector size, the header and
 * DIFAT list give the allocation table, and that table gives the directory, the mini table and the
 * root's mini stream. Reading then picks the ordinary table or the mini table by the stream's size
 * and follows the chain through it. The File keeps a view of the input, not a copy, so those bytes
 * must outlive it.
 */
#include "doctext/compound_file.h"

#include <cstdint>

#include "doctext/binary_read.h"

namespace korvel::doctext::compound {

namespace {

constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// Sector numbers above this are markers, not positions in the file; sector_at refuses them.
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;
constexpr std::size_t kHeaderDifat = 109;
constexpr std::size_t kEntrySize = 128;

using binary::u16;
using binary::u32;

// The UTF-16 name of a directory entry as UTF-8.
std::string entry_name(std::string_view entry) {
    std::string name;
    // The name field holds 64 bytes and its byte length follows at offset 64. The length comes
    // from the file, so it is capped at 64 to keep the length field and what follows out of the
    // name.
    binary::append_utf16(name, entry.substr(0, std::min<std::size_t>(u16(entry, 64), 64)), true);
    return name;
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool has_signature(std::string_view bytes) {
    return bytes.starts_with(kSignature);
}

// Serves both kinds of stream: `table` links the sectors, `data` is where sector 0 starts and
// `unit` is the sector size, so the same code reads ordinary sectors and the 64-byte ones of the
// mini stream.
std::optional<Stream> File::chain(std::uint32_t start, std::uint64_t size,
                                  const std::vector<std::uint32_t>& table, std::string_view data,
                                  std::size_t unit, bool may_borrow) const {
    // An empty stream succeeds whatever its start sector says, as there is no chain to follow.
    if (size == 0) return Stream::gathered({});
    auto sectors = follow(start, table);
    if (!sectors) return std::nullopt;
    // Only the sectors that are really there count, never the size alone.
    const std::uint64_t held = std::uint64_t{sectors->size()} * unit;
    if (held < size) return std::nullopt;
    const auto length = static_cast<std::size_t>(size);
    // Rounds up to whole sectors: 1,000 bytes in 512-byte sectors give 1511 / 512 = 2. A chain may
    // be longer than that; the surplus sectors are neither checked nor copied.
    const std::size_t used = (length + unit - 1) / unit;
    bool in_order = true;
    for (std::size_t i = 0; i < used; ++i) {
        const std::size_t at = std::size_t{(*sectors)[i]} * unit;
        // Each used sector must lie wholly inside `data`, even when the stream needs only part of
        // the last one. The substr calls below rely on this.
        if (at >= data.size() || data.size() - at < unit) return std::nullopt;
        in_order = in_order && (*sectors)[i] == (*sectors)[0] + i;
    }
    const std::size_t first = std::size_t{(*sectors)[0]} * unit;
    // Sectors 5, 6, 7 form one run, so a single view from 5 * unit covers the stream; 5, 7, 6 have
    // to be copied together.
    if (in_order && may_borrow) return Stream::borrowed(data.substr(first, length));
    std::string out;
    out.reserve(length);
    // The last sector is cut to what is still missing: for 1,000 bytes the pieces are 512 and 488.
    for (std::size_t i = 0; i < used; ++i)
        out.append(
            data.substr(std::size_t{(*sectors)[i]} * unit, std::min(unit, length - out.size())));
    return Stream::gathered(std::move(out));
}

std::optional<std::vector<std::uint32_t>> File::follow(std::uint32_t start,
                                                       const std::vector<std::uint32_t>& table) {
    std::vector<std::uint32_t> sectors;
    // A sector met twice is a loop.
    std::vector<bool> visited(table.size(), false);
    for (std::uint32_t sector = start; sector != kEndOfChain; sector = table[sector]) {
        // The range test comes before both visited[sector] here and table[sector] in the loop's
        // step, so neither reads out of bounds. Any marker other than kEndOfChain normally fails
        // it too, which breaks the chain.
        if (sector >= table.size() || visited[sector]) return std::nullopt;
        visited[sector] = true;
        sectors.push_back(sector);
    }
    return sectors;
}

std::optional<File> File::open(std::string_view bytes) {
    if (bytes.size() < 512 || !has_signature(bytes)) return std::nullopt;
    const std::uint16_t shift = u16(bytes, 0x1E);
    if (shift != 9 && shift != 12) return std::nullopt;
    File file(bytes, std::size_t{1} << shift);
    const std::size_t sector = file.sector_size_;
    // The header fills a whole sector, 4,096 bytes in the larger form.
    if (bytes.size() < sector) return std::nullopt;
    // Counts a partial sector at the end as one: 2,000 bytes with 512-byte sectors give 1999 / 512
    // = 3. It serves as an upper bound for the counts and steps below.
    const std::size_t sectors_in_file = (bytes.size() - 512 + sector - 1) / sector;
    auto sector_at = [&](std::uint32_t index) -> std::optional<std::string_view> {
        // Sector 0 starts after the header, which fills a whole sector.
        const std::size_t at = sector + std::size_t{index} * sector;
        if (index > kMaxRegular || at >= bytes.size() || bytes.size() - at < sector)
            return std::nullopt;
        return bytes.substr(at, sector);
    };

    // The allocation table's sectors: 109 in the header, the rest in a
    // chain of DIFAT sectors.
    std::vector<std::uint32_t> fat_sectors;
    const std::uint32_t fat_count = u32(bytes, 0x2C);
    if (fat_count > sectors_in_file) return std::nullopt;
    // Stops at the declared count, so unused header slots are not taken for table sectors.
    for (std::size_t i = 0; i < kHeaderDifat && fat_sectors.size() < fat_count; ++i)
        fat_sectors.push_back(u32(bytes, 0x4C + 4 * i));
    std::uint32_t difat = u32(bytes, 0x44);
    for (std::size_t steps = 0; fat_sectors.size() < fat_count; ++steps) {
        auto block = sector_at(difat);
        if (!block || steps > sectors_in_file) return std::nullopt;
        // The last four bytes of a DIFAT sector are the number of the next one, not an entry, so a
        // 512-byte sector yields 127 entries.
        for (std::size_t i = 0; i + 4 < sector && fat_sectors.size() < fat_count; i += 4)
            fat_sectors.push_back(u32(*block, i));
        difat = u32(*block, sector - 4);
    }
    // The order of fat_sectors matters, because entry n of the joined table is the successor of
    // sector n. With 128 entries to a 512-byte sector, the link of sector 300 is entry 44 of the
    // third one.
    for (std::uint32_t index : fat_sectors) {
        auto block = sector_at(index);
        if (!block) return std::nullopt;
        for (std::size_t i = 0; i < sector; i += 4) file.fat_.push_back(u32(*block, i));
    }

    // The directory is a chain of its own, of no declared size.
    const std::string_view data = bytes.substr(sector);
    std::string directory;
    auto directory_sectors = follow(u32(bytes, 0x30), file.fat_);
    if (!directory_sectors) return std::nullopt;
    for (std::uint32_t index : *directory_sectors) {
        auto block = sector_at(index);
        if (!block) return std::nullopt;
        directory.append(*block);
    }
    for (std::size_t at = 0; at + kEntrySize <= directory.size(); at += kEntrySize) {
        const std::string_view raw = std::string_view(directory).substr(at, kEntrySize);
        Entry entry;
        entry.name = entry_name(raw);
        entry.type = static_cast<unsigned char>(raw[0x42]);
        entry.start = u32(raw, 0x74);
        entry.size = u32(raw, 0x78);
        // Only the 4,096-byte form uses the upper half of the size; with 512-byte sectors those
        // four bytes are ignored.
        if (shift == 12) entry.size |= std::uint64_t{u32(raw, 0x7C)} << 32;
        file.entries_.push_back(std::move(entry));
    }
    // The root must be the first entry, since the mini stream is taken from entries_[0] below.
    if (file.entries_.empty() || file.entries_[0].type != 5) return std::nullopt;

    file.mini_cutoff_ = u32(bytes, 0x38);
    // The small streams live in the root entry's stream, in 64-byte sectors.
    std::string mini_table;
    if (u32(bytes, 0x40) != 0) {
        auto mini_sectors = follow(u32(bytes, 0x3C), file.fat_);
        if (!mini_sectors) return std::nullopt;
        for (std::uint32_t index : *mini_sectors) {
            auto block = sector_at(index);
            if (!block) return std::nullopt;
            mini_table.append(*block);
        }
    }
    for (std::size_t i = 0; i + 4 <= mini_table.size(); i += 4)
        file.mini_fat_.push_back(u32(mini_table, i));
    const Entry& root = file.entries_[0];
    // A broken root chain does not fail the opening: mini_stream_ stays empty, and only non-empty
    // streams below the cutoff become unreadable.
    if (root.size > 0)
        file.mini_stream_ = file.chain(root.start, root.size, file.fat_, data, sector, true);
    return file;
}

std::vector<std::string> File::stream_names() const {
    std::vector<std::string> names;
    for (const Entry& entry : entries_)
        if (entry.type == 2) names.push_back(entry.name);
    return names;
}

std::optional<Stream> File::read_stream(std::string_view name) const {
    // The directory is searched as a flat list, without regard to the storage a stream sits in.
    // The first match decides, even when its chain turns out to be broken.
    for (const Entry& entry : entries_) {
        if (entry.type != 2 || !equal_ascii_nocase(entry.name, name)) continue;
        // A small stream is gathered: the mini stream may be the file's own.
        if (entry.size < mini_cutoff_)
            return chain(entry.start, entry.size, mini_fat_,
                         mini_stream_ ? mini_stream_->bytes() : std::string_view(), 64, false);
        // Sector 0 starts after the header, so the data passed on begins one sector in; open has
        // made sure the file is at least that long.
        return chain(entry.start, entry.size, fat_, bytes_.substr(sector_size_), sector_size_,
                     true);
    }
    return std::nullopt;
}

}  // namespace korvel::doctext::compound
