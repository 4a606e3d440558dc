/*
 * Turns a ZIP archive, whole or damaged, into a list of entries and writes such a list back as a
 * new archive, with one chosen field made wrong on request. Reading follows the central directory
 * first and scans for local headers when that yields no entry; both routes build entries through
 * one helper and charge them to a budget of bytes. An entry either borrows its stored bytes or
 * owns its data, and asking for the data moves it from the first state to the second. Writing
 * grows the entries and the directory side by side, then patches the finished bytes at recorded
 * offsets.
 */
#include "zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace korvel::fuzz {
namespace {

// Signatures as little-endian numbers: the bytes "PK\3\4" read as 0x04034b50.
constexpr std::uint32_t kLocal = 0x04034b50;
constexpr std::uint32_t kCentral = 0x02014b50;
constexpr std::uint32_t kEnd = 0x06054b50;
// The budget counts data bytes, so empty entries cost it nothing; this count is what bounds a long
// run of them.
constexpr std::size_t kMaxEntries = 4096;

// Reads a little-endian field of at most 4 bytes by folding in the highest byte first. There is no
// bounds check here: the caller must have shown that `at + width` lies within `bytes`.
std::uint32_t get(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Appends the low byte first. The value is 64 bits wide so that a width of 8 still shifts by less
// than the type's size.
void put(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}

// Overwrites in place, so offsets already recorded stay right; the field must already exist, and
// width is at most 4.
void set(std::string& out, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xff);
}

// Raw deflate data up to `limit` bytes of output; what a damaged stream
// gave before the damage is kept.
std::string inflated(std::string_view data, std::size_t limit, std::size_t expected) {
    // Negative window bits tell zlib to expect raw deflate, without the zlib header and checksum,
    // which is how ZIP stores it.
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return {};
    std::string out;
    // The expected size may come straight from a damaged header, so it is a hint for the
    // allocation and is capped by the limit.
    out.reserve(std::min(expected, limit));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
    int status = Z_OK;
    while (status == Z_OK && out.size() < limit) {
        const std::size_t before = out.size();
        // Room is the spare capacity or 64 KiB, whichever is larger, cut to what the limit leaves.
        // With a limit of 100000 and 65536 bytes already out, the next round gets at most 34464.
        const std::size_t room =
            std::min(std::max<std::size_t>(out.capacity() - before, 65536), limit - before);
        // The callback's pointer is the start of the whole string, hence `at + before`. Returning
        // the count actually written drops the unused tail, and that is how output from before an
        // error survives.
        out.resize_and_overwrite(before + room, [&](char* at, std::size_t) {
            z.next_out = reinterpret_cast<Bytef*>(at + before);
            z.avail_out = static_cast<uInt>(room);
            status = inflate(&z, Z_NO_FLUSH);
            return before + room - z.avail_out;
        });
        if (out.size() == before && status == Z_OK) break;  // no progress
    }
    inflateEnd(&z);
    return out;
}

// What a deflate stream inflates to, found without holding it: none when
// it is damaged, cut short or longer than `limit`.
std::optional<ZipEntry::AsRead> whole_stream(std::string_view data, std::size_t limit) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    // Overwritten by each call, so nothing returned may point into it; the result views the input
    // instead.
    static std::array<Bytef, 65536> scratch;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
    uLong crc = crc32(0, nullptr, 0);
    std::size_t size = 0;
    int status = Z_OK;
    // The test is `<=` because a stream of exactly `limit` bytes may need one more call, giving no
    // output, before zlib reports its end.
    while (status == Z_OK && size <= limit) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = scratch.size() - z.avail_out;
        crc = crc32(crc, scratch.data(), static_cast<uInt>(got));
        size += got;
        if (got == 0 && status == Z_OK) break;  // no progress
    }
    // Input consumed up to the stream's end. `data` may run on to the end of the archive, and this
    // trims whatever follows the stream.
    const std::size_t used = z.total_in;
    inflateEnd(&z);
    // A truncated stream leaves the loop without Z_STREAM_END, so it is refused even though all
    // its bytes inflated without error.
    if (status != Z_STREAM_END || size > limit) return std::nullopt;
    return ZipEntry::AsRead{data.substr(0, used), static_cast<std::uint32_t>(crc), size};
}

std::string deflated(std::string_view data, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out;
    // deflateBound gives the worst-case size for this stream's settings, so a single Z_FINISH call
    // has room to complete; the string is then cut to total_out.
    out.resize_and_overwrite(
        deflateBound(&z, static_cast<uLong>(data.size())), [&](char* at, std::size_t room) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            z.avail_in = static_cast<uInt>(data.size());
            z.next_out = reinterpret_cast<Bytef*>(at);
            z.avail_out = static_cast<uInt>(room);
            deflate(&z, Z_FINISH);
            return static_cast<std::size_t>(z.total_out);
        });
    deflateEnd(&z);
    return out;
}

// The entry whose local header is at `at`, its data `size` bytes long (or
// running to the end when the size is unknown). A deflate stream that is
// whole is kept as read; any other is inflated as far as it goes.
std::optional<ZipEntry> entry_at(std::string_view bytes, std::size_t at, std::size_t size,
                                 std::string name, std::uint16_t method, std::size_t limit,
                                 std::size_t declared) {
    // `at` can be any 32-bit value from the directory. Comparing the remaining length avoids
    // overflow, and 30 is the fixed part of a local header, so the reads below stay in range.
    if (at > bytes.size() || bytes.size() - at < 30 || get(bytes, at, 4) != kLocal)
        return std::nullopt;
    // The name and extra lengths are taken from the local header itself, since they decide where
    // its data begins whatever the directory says.
    const std::size_t start = at + 30 + get(bytes, at + 26, 2) + get(bytes, at + 28, 2);
    if (start > bytes.size()) return std::nullopt;
    // substr clamps the length, so a compressed size past the end, or npos, simply takes the rest.
    const std::string_view data = bytes.substr(start, size);
    if (method == 8) {
        if (auto whole = whole_stream(data, limit)) return ZipEntry(std::move(name), *whole, 8);
        // Damaged data becomes an owned, inflated entry, which write_zip deflates afresh into a
        // whole stream.
        return ZipEntry(std::move(name), inflated(data, limit, declared), 8);
    }
    if (method == 0) {
        // The CRC is computed over the bytes kept after the cut, not taken from the header, so it
        // matches what will be written.
        const std::string_view plain = data.substr(0, limit);
        const auto crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
        return ZipEntry(std::move(name), ZipEntry::AsRead{plain, crc, plain.size()}, 0);
    }
    return ZipEntry(std::move(name), std::string(data.substr(0, limit)), method);
}

// What the entries of one archive may take: each entry up to the limit, all
// of them up to the total.
class Budget {
  public:
    // With a limit of 10 and a total of 25, successive full entries may take 10, 10 and 5 bytes;
    // then left() is 0 and the reading loops stop.
    Budget(std::size_t limit, std::size_t total) : limit_(limit), left_(total) {}
    std::size_t left() const { return std::min(limit_, left_); }
    ZipEntry take(ZipEntry entry) {
        // Clamped so the unsigned remainder cannot wrap around to a huge allowance.
        left_ -= std::min(left_, entry.size());
        return entry;
    }

  private:
    std::size_t limit_;
    std::size_t left_;
};

std::optional<std::vector<ZipEntry>> from_directory(std::string_view bytes, std::size_t limit,
                                                    std::size_t total) {
    // The end record is 22 bytes without its comment; a shorter input would also make the
    // subtraction below wrap.
    if (bytes.size() < 22) return std::nullopt;
    // The comment length is a 16-bit field, so the record starts at most 22 + 65535 = 65557 bytes
    // before the end.
    const std::size_t lowest = bytes.size() > 65557 ? bytes.size() - 65557 : 0;
    std::size_t end = bytes.size() - 22;
    // Searches backwards, so the last signature wins. The check against `lowest` comes before the
    // decrement, which keeps `end` from passing zero.
    while (get(bytes, end, 4) != kEnd) {
        if (end == lowest) return std::nullopt;
        --end;
    }
    std::size_t at = get(bytes, end + 16, 4);
    std::vector<ZipEntry> entries;
    Budget budget(limit, total);
    // The signatures steer this walk; the end record's count is not consulted. `at <= end` must
    // come first, or `end - at` could wrap, and 46 is the fixed part of a directory record.
    while (at <= end && end - at >= 46 && get(bytes, at, 4) == kCentral &&
           entries.size() < kMaxEntries && budget.left() > 0) {
        const std::size_t name_length = get(bytes, at + 28, 2);
        if (at + 46 + name_length > bytes.size()) break;
        auto entry = entry_at(bytes, get(bytes, at + 42, 4), get(bytes, at + 20, 4),
                              std::string(bytes.substr(at + 46, name_length)),
                              static_cast<std::uint16_t>(get(bytes, at + 10, 2)), budget.left(),
                              get(bytes, at + 24, 4));
        // An entry whose local header cannot be used is skipped without charge, and the walk goes
        // on to the next record.
        if (entry) entries.push_back(budget.take(std::move(*entry)));
        // Steps over the name, extra field and comment: a 5-byte name with neither of the others
        // advances 51 bytes. The step is at least 46, so the walk cannot stall.
        at += 46 + name_length + get(bytes, at + 30, 2) + get(bytes, at + 32, 2);
    }
    if (entries.empty()) return std::nullopt;
    return entries;
}

std::optional<std::vector<ZipEntry>> from_local_headers(std::string_view bytes, std::size_t limit,
                                                        std::size_t total) {
    std::vector<ZipEntry> entries;
    Budget budget(limit, total);
    // The search resumes just after the signature, not after the entry's data, so headers inside
    // stored data, such as a nested archive, are found as entries too.
    for (std::size_t at = bytes.find("PK\3\4");
         at != std::string_view::npos && entries.size() < kMaxEntries && budget.left() > 0;
         at = bytes.find("PK\3\4", at + 4)) {
        if (bytes.size() - at < 30) break;
        const std::size_t name_length = get(bytes, at + 26, 2);
        if (at + 30 + name_length > bytes.size()) break;
        const std::uint32_t size = get(bytes, at + 18, 4);
        // A zero compressed size is taken as unknown and the data runs to the end of the input; a
        // whole deflate stream then marks its own end.
        auto entry = entry_at(bytes, at, size == 0 ? std::string_view::npos : size,
                              std::string(bytes.substr(at + 30, name_length)),
                              static_cast<std::uint16_t>(get(bytes, at + 8, 2)), budget.left(),
                              get(bytes, at + 22, 4));
        if (entry) entries.push_back(budget.take(std::move(*entry)));
    }
    if (entries.empty()) return std::nullopt;
    return entries;
}

}  // namespace

std::string& ZipEntry::data() {
    if (as_read_) {
        // The recorded size serves as the limit, so a stream found whole inflates completely.
        data_ = method_ == 8 ? inflated(as_read_->bytes, as_read_->size, as_read_->size)
                             : std::string(as_read_->bytes);
        // Dropped after the copy is made, since `packed_` may own the bytes being read. The caller
        // gets a mutable reference, so the old bytes and CRC can no longer be relied on.
        as_read_.reset();
        packed_.reset();
    }
    return data_;
}

ZipEntry ZipEntry::deflated(std::string name, std::string_view data, int level) {
    // The shared string stays at one address while entries are copied or moved, which keeps the
    // view in `as_read_` valid. The qualified name is needed because plain `deflated` would find
    // this member.
    auto packed = std::make_shared<const std::string>(korvel::fuzz::deflated(data, level));
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    ZipEntry entry(std::move(name), AsRead{*packed, crc, data.size()}, 8);
    entry.packed_ = std::move(packed);
    return entry;
}

void ZipEntry::set_method(std::uint16_t method) {
    // Must run before the method changes, because data() uses the old method to decide whether to
    // inflate. Afterwards the entry owns its data and is packed under the new method.
    data();
    method_ = method;
}

std::optional<std::vector<ZipEntry>> read_zip(std::string_view bytes, std::size_t limit,
                                              std::size_t total) {
    // A directory that gives even one entry is taken as the answer; entries it misses are not
    // searched for.
    if (auto entries = from_directory(bytes, limit, total)) return entries;
    return from_local_headers(bytes, limit, total);
}

std::string write_zip(const std::vector<ZipEntry>& entries, DirectoryLie lie, std::uint32_t choice,
                      int level) {
    std::string out, directory;
    std::vector<std::size_t> local_at, record_at;
    for (const ZipEntry& entry : entries) {
        // Declared outside the branch because `bytes` may view it until the entry is appended.
        std::string packed;
        std::string_view bytes;
        std::uint32_t crc = 0;
        std::size_t size = entry.size();
        if (entry.as_read_) {
            bytes = entry.as_read_->bytes;
            crc = entry.as_read_->crc;
        } else {
            // For methods other than 0 and 8 the data is held as stored, so no CRC of the inflated
            // content can be computed and zero is written.
            const bool plain = entry.method_ == 8 || entry.method_ == 0;
            if (entry.method_ == 8) packed = deflated(entry.data_, level);
            bytes = entry.method_ == 8 ? std::string_view(packed) : entry.data_;
            if (plain)
                crc = static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(entry.data_.data()),
                          static_cast<uInt>(entry.data_.size())));
        }
        // The name length field has 16 bits; the name is cut to match, so length and bytes agree
        // in both headers.
        const auto name_length =
            static_cast<std::uint32_t>(std::min<std::size_t>(entry.name.size(), 0xffff));
        const std::string_view name(entry.name.data(), name_length);
        local_at.push_back(out.size());
        put(out, kLocal, 4);
        put(out, 20, 2);
        put(out, 0, 2);
        put(out, entry.method_, 2);
        put(out, 0, 4);  // time and date
        put(out, crc, 4);
        put(out, static_cast<std::uint32_t>(bytes.size()), 4);
        put(out, static_cast<std::uint32_t>(size), 4);
        put(out, name_length, 2);
        put(out, 0, 2);
        out += name;
        out += bytes;
        record_at.push_back(directory.size());
        put(directory, kCentral, 4);
        put(directory, 20, 2);
        put(directory, 20, 2);
        put(directory, 0, 2);
        put(directory, entry.method_, 2);
        put(directory, 0, 4);
        put(directory, crc, 4);
        put(directory, static_cast<std::uint32_t>(bytes.size()), 4);
        put(directory, static_cast<std::uint32_t>(size), 4);
        put(directory, name_length, 2);
        put(directory, 0, 4);  // extra and comment lengths
        put(directory, 0, 8);  // disk, internal and external attributes
        put(directory, static_cast<std::uint32_t>(local_at.back()), 4);
        directory += name;
    }
    std::size_t count = entries.size();
    const std::size_t pick = entries.empty() ? 0 : choice % entries.size();
    static constexpr std::uint32_t kValues[] = {0,       1,       0xffff,     0x10000,
                                                8388608, 8388609, 0x7fffffff, 0xffffffff};
    // Low bits pick the entry and bits from 12 up pick the value: choice 0x3005 with 4 entries
    // gives entry 1 and 0x10000.
    const std::uint32_t value = kValues[(choice >> 12) % std::size(kValues)];
    // With no entries there is no record to patch, but the lies about the end record below still
    // apply.
    if (!entries.empty()) {
        const std::size_t record = record_at[pick];
        switch (lie) {
            case DirectoryLie::DeclaredSize:
                set(directory, record + 24, value, 4);
                set(out, local_at[pick] + 22, value, 4);
                break;
            // The local header keeps the true size, so the two disagree.
            case DirectoryLie::CompressedSize:
                set(directory, record + 20, value, 4);
                break;
            case DirectoryLie::Offset:
                set(directory, record + 42, value, 4);
                break;
            // The name's bytes stay as they are, so a reader that trusts this length looks for the
            // next record in the wrong place. Bit 11 of the choice keeps the length to 255 at
            // most.
            case DirectoryLie::NameLength:
                set(directory, record + 28, value & (choice & 0x800 ? 0xff : 0xffff), 2);
                break;
            // An odd `choice >> 12` gives 12, an even one takes the bits above: 0x1000 writes 12
            // and 0x2000 writes 1.
            case DirectoryLie::Method:
                set(directory, record + 10, (choice >> 12) % 2 ? 12 : (choice >> 13) & 0xffff, 2);
                break;
            case DirectoryLie::Flags:
                set(directory, record + 8, (choice >> 12) & 0x0f, 2);
                break;
            case DirectoryLie::Crc:
                set(directory, record + 16, choice * 2654435761u, 4);
                break;
            case DirectoryLie::RepeatedRecord: {
                // One record listed again and again, each pointing at the same
                // entry: many entries for a few bytes each.
                const std::size_t end =
                    pick + 1 < record_at.size() ? record_at[pick + 1] : directory.size();
                // A separate copy, so the appends below do not read from the string they are
                // growing.
                const std::string copy = directory.substr(record, end - record);
                // From 1 to 2048 extra copies; a choice of 0x3000 adds 8. They are counted, so the
                // end record agrees with the longer directory.
                const std::size_t times = std::size_t{1} << ((choice >> 12) % 12);
                for (std::size_t i = 0; i < times; ++i) directory += copy;
                count += times;
                break;
            }
            default:
                break;
        }
    }
    const std::size_t directory_at = out.size();
    out += directory;
    put(out, kEnd, 4);
    put(out, 0, 4);
    const std::uint32_t listed =
        lie == DirectoryLie::EntryCount ? value : static_cast<std::uint32_t>(count);
    // Written twice, for this disk and in total. The fields hold 16 bits, so a listed count of
    // 0x10000 becomes 0.
    put(out, listed & 0xffff, 2);
    put(out, listed & 0xffff, 2);
    std::uint32_t size = static_cast<std::uint32_t>(directory.size());
    std::uint32_t start = static_cast<std::uint32_t>(directory_at);
    if (lie == DirectoryLie::DirectoryStart) {
        // Bit 0 chooses between a replaced start and one shifted by up to 63 bytes; bit 1 replaces
        // the size. A choice of 6 moves the start by 3 and writes size 0.
        start = choice & 1 ? value : start + (choice >> 1) % 64;
        size = choice & 2 ? value : size;
    }
    put(out, size, 4);
    put(out, start, 4);
    put(out, 0, 2);
    return out;
}

}  // namespace korvel::fuzz
