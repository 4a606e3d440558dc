// Bounded reading of ZIP archives held in memory. An archive listing too many
// entries, an entry declaring more than the byte cap, or compressed data that
// inflates past the cap (a bomb) ends in an error; no entry is ever inflated
// beyond the cap plus one byte.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doctext/limits.h"
#include "doctext/result.h"

struct zip;

namespace korvel::doctext {
struct ZipApi;
}

namespace korvel::doctext::zip_safe {

// One archive opened over caller-owned bytes, which must outlive it. Entry
// names are compared byte for byte as stored, case-sensitively.
class Archive {
  public:
    // `ArchiveInvalid` when the bytes are no readable ZIP archive.
    static Extracted<Archive> open(std::string_view bytes);
    // As `open`, then `TooLarge` when the archive lists more than
    // `max_entries` entries (counting all of them).
    static Extracted<Archive> open_limited(std::string_view bytes, std::size_t max_entries);

    std::size_t entry_count() const;
    // The stored names, in archive order.
    std::vector<std::string> names() const;
    // True when an entry of that exact name can be opened for reading.
    bool can_open(std::string_view name) const;
    // The text of the named entry, at most `max_bytes` bytes of valid UTF-8.
    // No value when there is no such entry or it cannot be opened (encrypted,
    // an unsupported method). `TooLarge` when it declares or yields more than
    // `max_bytes`; `ArchiveInvalid` when its data is corrupt; `InvalidUtf8`.
    Extracted<std::optional<std::string>> read(std::string_view name, std::size_t max_bytes) const;

  private:
    struct Closer {
        const ZipApi* api;
        void operator()(zip* archive) const;
    };
    Archive(const ZipApi& api, zip* archive) : archive_(archive, Closer{&api}) {}
    const ZipApi& api() const { return *archive_.get_deleter().api; }
    std::unique_ptr<zip, Closer> archive_;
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
                                                       std::string_view name, const Limits& limits);
// Whether the bytes are an archive holding an entry of that name that can be
// opened. Never fails; no entry-count limit applies.
bool has_entry(std::string_view bytes, std::string_view name);

}  // namespace korvel::doctext::zip_safe
