// Bounded reading of ZIP archives held in memory. An archive listing too many
// entries, an entry declaring more than the byte cap, compressed data that
// inflates past the cap (a bomb), or a document reading more than its budget
// in all ends in an error; no entry is ever inflated beyond the cap plus one
// byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doctext/limits.h"
#include "doctext/result.h"
#include "doctext/zip_directory.h"

struct zip;
struct zip_file;

namespace korvel::doctext {
struct ZipApi;
}

namespace korvel::doctext::zip_safe {

// The text of one part, shared by every name that reads the same data.
// Null when there is no such entry.
using Part = std::shared_ptr<const std::string>;

// What a part is: where its data lives and what the archive declares of it.
// Two names equal here read the same bytes.
struct PartId {
    std::uint64_t where = 0;  // the local entry's offset, or the entry's index
    bool by_offset = false;   // false when the directory could not be matched
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    auto operator<=>(const PartId&) const = default;
};

// How many full-size entries one document may read in all: each `read` and
// `take` counts what it hands out against this many times its byte cap.
inline constexpr std::size_t kEntriesPerDocument = 8;

class Archive;

// One entry's data handed out as it inflates, for a reader that walks it
// once and may stop early: nothing past what it asks for is inflated. It
// has no byte cap of its own; what it hands out counts against the
// document's budget, and once that is spent it ends. It borrows its
// archive, which must outlive it.
class EntryStream {
  public:
    // Up to `room` bytes of the entry into `out`; 0 at its end, or when the
    // document's budget is spent (`spent` then tells). `ArchiveInvalid` when
    // its data is corrupt; `TooLarge` once it yields more than it declares
    // (a bomb), found one byte past the declared size.
    Extracted<std::size_t> read(char* out, std::size_t room);
    bool spent() const { return spent_; }
    // Ends the stream, as a spent budget does, once `bytes` of the entry
    // were handed out: for a part whose whole text would be kept.
    void cap(std::size_t bytes) { cap_ = bytes; }

  private:
    friend class Archive;
    struct Closer {
        const ZipApi* api;
        void operator()(zip_file* file) const;
    };
    EntryStream(Archive& archive, zip_file* file, std::uint64_t declared, std::size_t max_bytes);

    Archive* archive_;
    std::unique_ptr<zip_file, Closer> file_;
    std::uint64_t declared_;  // the size the archive declares for the entry
    std::uint64_t read_ = 0;
    std::size_t max_bytes_;
    std::uint64_t cap_ = UINT64_MAX;
    bool spent_ = false;
};

// The entries an archive of `archive_bytes` may list: `max_entries`, or one
// per kArchiveBytesPerEntry of the archive when that is more. The ZIP reader
// keeps about that much for each entry it lists, so a large archive of many
// parts (a deck of 200 slides with speaker notes lists 837) stays within
// about its own size, while a small file cannot list thousands.
inline constexpr std::size_t kArchiveBytesPerEntry = 512;
std::size_t entry_cap(std::size_t max_entries, std::size_t archive_bytes);

// One archive opened over caller-owned bytes, which must outlive it. Entry
// names are compared byte for byte as stored, case-sensitively.
//
// The archive is one document's budget: whatever its names, the bytes it
// hands out in all stay under `kEntriesPerDocument` times the byte cap, so
// many names for one part, or many small entries that inflate to the cap,
// end in `TooLarge` instead of being inflated and walked again and again. A
// part is inflated once, whichever of its names reads it; handing it out
// again costs no inflation, but still counts, since its reader walks it again.
class Archive {
  public:
    // `ArchiveInvalid` when the bytes are no readable ZIP archive. What its
    // parts inflate is added to `inflated` as well, when given.
    static Extracted<Archive> open(std::string_view bytes, Inflated* inflated = nullptr);
    // As `open`, then `TooLarge` when the archive lists more entries
    // (counting all of them) than entry_cap allows it.
    static Extracted<Archive> open_limited(std::string_view bytes, std::size_t max_entries,
                                           Inflated* inflated = nullptr);

    std::size_t entry_count() const;
    // The stored names, in archive order.
    std::vector<std::string> names() const;
    // True when an entry of that exact name can be opened for reading.
    bool can_open(std::string_view name) const;
    // What the named entry is; none when there is no such entry.
    std::optional<PartId> part_id(std::string_view name);
    // Where the entry of that exact name stands in the archive, and the
    // name stored there; none when there is no such entry.
    std::optional<std::uint32_t> entry_index(std::string_view name) const;
    std::string_view entry_name(std::uint64_t index) const;
    // The text of the named entry, at most `max_bytes` bytes of valid UTF-8.
    // Null when there is no such entry or it cannot be opened (encrypted,
    // an unsupported method). `TooLarge` when it declares or yields more than
    // `max_bytes`, or when the document's budget has no room for it;
    // `ArchiveInvalid` when its data is corrupt; `InvalidUtf8`.
    Extracted<Part> read(std::string_view name, std::size_t max_bytes);
    // As `read`, for a caller that reads the entry once: the text is handed
    // over, not kept.
    Extracted<std::optional<std::string>> take(std::string_view name, std::size_t max_bytes);
    // The named entry as a stream whose bytes count against the budget of a
    // document of byte cap `max_bytes`; none when there is no such entry or
    // it cannot be opened. Its bytes are not checked as text.
    std::optional<EntryStream> stream(std::string_view name, std::size_t max_bytes);
    // The named entry as `take` would read it, handed out as it inflates
    // instead of whole: none when there is no such entry or it cannot be
    // opened; `TooLarge` before a byte is inflated when it declares more
    // than `max_bytes` or than the document's budget has left, and once it
    // yields one byte more than that. Its reader checks it as text and
    // drains it, so that its faults are found as `take` finds them.
    Extracted<std::optional<EntryStream>> stream_whole(std::string_view name,
                                                       std::size_t max_bytes);
    // The bytes inflated from the parts read so far, each counted up to the
    // byte cap it was read under: a part handed out again is not inflated
    // again.
    std::size_t inflated() const { return inflated_; }

  private:
    friend class EntryStream;
    struct Closer {
        const ZipApi* api;
        void operator()(zip* archive) const;
    };
    struct Entry {
        std::uint64_t index;
        PartId id;
    };
    Archive(const ZipApi& api, zip* archive, std::string_view bytes, Inflated* meter)
        : archive_(archive, Closer{&api}), bytes_(bytes), meter_(meter) {}
    const ZipApi& api() const { return *archive_.get_deleter().api; }
    std::optional<Entry> locate(std::string_view name);
    // What the document may still be handed under a byte cap of `max_bytes`.
    std::size_t room(std::size_t max_bytes) const;
    Extracted<std::optional<std::string>> inflate(const Entry& entry, std::size_t max_bytes);
    void count_inflated(std::size_t bytes);

    std::unique_ptr<zip, Closer> archive_;
    std::string_view bytes_;
    std::optional<std::vector<DirectoryRecord>> directory_;  // read at the first lookup
    std::size_t spent_ = 0;
    std::size_t inflated_ = 0;
    Inflated* meter_;
    std::map<PartId, Part> parts_;
};

using NamedTexts = std::vector<std::pair<std::string, std::string>>;

// The entries whose names begin with `prefix`, end in ".xml" and hold no
// "../", sorted by name in byte order, with their texts. Any entry that
// cannot be opened or read ends the call with its error.
Extracted<NamedTexts> read_matching(std::string_view bytes, std::string_view prefix,
                                    std::size_t max_entries, std::size_t max_bytes);
// The text of one entry under the limits; no value when it is missing or
// cannot be opened.
Extracted<std::optional<std::string>> read_named_entry(std::string_view bytes,
                                                       std::string_view name, const Limits& limits,
                                                       Inflated* inflated = nullptr);
// Whether the bytes are an archive holding an entry of that name that can be
// opened. Never fails; no entry-count limit applies. An archive listing more
// entries than any reader takes is answered from its directory, walked in
// place, without opening it.
bool has_entry(std::string_view bytes, std::string_view name);

}  // namespace korvel::doctext::zip_safe
