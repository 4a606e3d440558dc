/*
 * Reads entries out of an in-memory ZIP archive while bounding what one entry may inflate to and
 * what the archive hands out in all. A lookup by name goes through locate, which pairs libzip's
 * index with the central-directory record, so names sharing one local entry get the same PartId.
 * Both read and take then use inflate, which tries inflate_whole first and falls back to libzip;
 * read also keeps the text under its PartId. Streams inflate piecemeal but charge the same budget.
 * spent_ counts bytes handed out and inflated_ bytes decompressed, so a part served again raises
 * only the first.
 */
#include "doctext/zip_safe.h"

#include <algorithm>
#include <array>

#include "doctext/zip_library.h"
#include "doctext/zip_safe_inflate.h"
#include "nostr/utf8.h"

namespace korvel::doctext::zip_safe {

namespace {

// Names are matched as stored: no code-page guessing, no case folding.
constexpr zip_flags_t kRawNames = ZIP_FL_ENC_RAW;

// Carries the function table because fclose is reached through a pointer bound at run time.
// unique_ptr skips the deleter for null, so a failed open needs no special case.
struct FileCloser {
    const ZipApi* api;
    void operator()(zip_file_t* file) const { api->fclose(file); }
};
using FileHandle = std::unique_ptr<zip_file_t, FileCloser>;

// How many bytes the entry yields, counting no further than `limit`; its
// data passes through a small window and is not kept.
Extracted<std::size_t> count_yield(const ZipApi& api, zip_file_t* file, std::size_t limit) {
    std::array<char, 65536> window;
    std::size_t count = 0;
    while (count < limit) {
        // The last request is cut to what is left: with a limit of 65537 the window is filled with
        // up to 65536 bytes, and the count still stops at exactly 65537.
        const zip_int64_t got =
            api.fread(file, window.data(), std::min(window.size(), limit - count));
        if (got < 0) return std::unexpected(ExtractError::archive_invalid());
        if (got == 0) break;
        count += static_cast<std::size_t>(got);
    }
    return count;
}

// Reads the `size` bytes the entry was counted to yield, into room for
// exactly them.
Extracted<std::string> read_counted(const ZipApi& api, zip_file_t* file, std::size_t size) {
    std::string out;
    // Declared outside the callback, which can return only a length, so that a read error is still
    // visible afterwards.
    zip_int64_t got = 0;
    // Filled by the reader directly: no zeroing, no copy.
    out.resize_and_overwrite(size, [&](char* data, std::size_t) {
        std::size_t filled = 0;
        while (filled < size) {
            got = api.fread(file, data + filled, size - filled);
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        return filled;
    });
    // A second pass that ends early is as invalid as a failed one, since the first pass counted
    // exactly `size` bytes. For size 0 the loop never runs and the empty string passes.
    if (got < 0 || out.size() != size) return std::unexpected(ExtractError::archive_invalid());
    return out;
}

}  // namespace

// Discarding closes the archive without writing anything back, and frees the source it took over
// when it was opened.
void Archive::Closer::operator()(zip* archive) const {
    api->discard(archive);
}

Extracted<Archive> Archive::open(std::string_view bytes, Inflated* inflated) {
    const auto& library = zip_library();
    if (!library) return std::unexpected(ExtractError::library_missing(library.error()));
    // Refers to the table in the process-wide static, so the pointers to it kept in the deleters
    // stay valid when the Archive is moved.
    const ZipApi& api = *library;
    zip_error_t error;
    api.error_init(&error);
    // The source borrows the bytes (no copy, nothing freed on close).
    zip_source_t* source = api.source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        api.error_fini(&error);
        return std::unexpected(ExtractError::archive_invalid());
    }
    // On success the archive owns the source; on failure ownership stays here, hence the
    // source_free below. The error's details are not used, so it is released on both paths.
    zip_t* archive = api.open_from_source(source, ZIP_RDONLY, &error);
    api.error_fini(&error);
    if (archive == nullptr) {
        api.source_free(source);
        return std::unexpected(ExtractError::archive_invalid());
    }
    return Archive(api, archive, bytes, inflated);
}

std::size_t entry_cap(std::size_t max_entries, std::size_t archive_bytes) {
    // With 512 bytes per entry, a 1 MiB archive may list 2048 entries even when max_entries is
    // 1000, while a 10 KiB one stays at 1000.
    return std::max(max_entries, archive_bytes / kArchiveBytesPerEntry);
}

Extracted<Archive> Archive::open_limited(std::string_view bytes, std::size_t max_entries,
                                         Inflated* inflated) {
    max_entries = entry_cap(max_entries, bytes.size());
    // The count is checked before the ZIP reader walks (and keeps) the whole
    // directory.
    if (const auto listed = listed_entries(bytes); listed && *listed > max_entries)
        return std::unexpected(ExtractError::too_large());
    auto archive = open(bytes, inflated);
    // The number in the end record is only what the archive says of itself, and may be absent, so
    // the entries libzip really found are counted again.
    if (archive && archive->entry_count() > max_entries)
        return std::unexpected(ExtractError::too_large());
    return archive;
}

std::size_t Archive::entry_count() const {
    const zip_int64_t count = api().get_num_entries(archive_.get(), 0);
    // A negative count would turn into a huge unsigned number and break the reserve and the loop
    // in names.
    return count < 0 ? 0 : static_cast<std::size_t>(count);
}

std::vector<std::string> Archive::names() const {
    std::vector<std::string> names;
    const std::size_t count = entry_count();
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = api().get_name(archive_.get(), i, kRawNames);
        // Entries without a readable name are skipped, so a position in the result is not
        // necessarily an entry index.
        if (name != nullptr) names.emplace_back(name);
    }
    return names;
}

bool Archive::can_open(std::string_view name) const {
    // libzip takes a null-terminated string, which a string_view does not promise.
    const std::string key(name);
    return FileHandle(api().fopen(archive_.get(), key.c_str(), kRawNames), FileCloser{&api()}) !=
           nullptr;
}

// Finds the entry by name and builds the identity that read uses as its key. It is not const
// because the first lookup fills directory_.
std::optional<Archive::Entry> Archive::locate(std::string_view name) {
    const std::string key(name);
    const zip_int64_t index = api().name_locate(archive_.get(), key.c_str(), kRawNames);
    if (index < 0) return std::nullopt;
    const auto at = static_cast<zip_uint64_t>(index);
    zip_stat_t stat;
    api().stat_init(&stat);
    if (api().stat_index(archive_.get(), at, 0, &stat) != 0) return std::nullopt;
    // Starts with the index as identity and by_offset false, which keeps an entry at index 5
    // distinct from one whose local header is at offset 5.
    Entry entry{at, PartId{at, false, stat.comp_method, stat.crc, stat.comp_size, stat.size}};
    if ((stat.valid & ZIP_STAT_SIZE) == 0) entry.id.size = 0;
    // An empty result is stored as well, so a directory that cannot be walked is not tried again
    // on each lookup.
    if (!directory_) directory_ = directory_records(bytes_);
    // The reader's record and ours must agree before its offset is trusted;
    // otherwise the entry is a part of its own.
    if (at < directory_->size()) {
        // Relies on both lists being in archive order; the comparison below catches a position
        // where they differ.
        const DirectoryRecord& record = (*directory_)[at];
        if (record.name == name && record.method == entry.id.method && record.crc == entry.id.crc &&
            record.compressed_size == entry.id.compressed_size && record.size == entry.id.size) {
            entry.id.where = record.local_offset;
            entry.id.by_offset = true;
        }
    }
    return entry;
}

std::optional<std::uint32_t> Archive::entry_index(std::string_view name) const {
    const std::string key(name);
    const zip_int64_t index = api().name_locate(archive_.get(), key.c_str(), kRawNames);
    // An index too large for 32 bits is reported as none instead of being cut to a different
    // entry's index.
    if (index < 0 || index > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(index);
}

std::string_view Archive::entry_name(std::uint64_t index) const {
    const char* name = api().get_name(archive_.get(), index, kRawNames);
    // The view points at the name held by libzip, so it must not be used after the archive is
    // closed. An index without a name gives an empty view.
    return name == nullptr ? std::string_view() : std::string_view(name);
}

std::optional<PartId> Archive::part_id(std::string_view name) {
    const auto entry = locate(name);
    if (!entry) return std::nullopt;
    return entry->id;
}

void Archive::count_inflated(std::size_t bytes) {
    inflated_ += bytes;
    // The meter belongs to the caller and may be shared between archives, while inflated_ covers
    // this one.
    if (meter_ != nullptr) meter_->bytes += bytes;
}

std::size_t Archive::room(std::size_t max_bytes) const {
    // The test by division keeps the product from wrapping around; a budget too large to represent
    // becomes SIZE_MAX.
    const std::size_t budget =
        max_bytes > SIZE_MAX / kEntriesPerDocument ? SIZE_MAX : max_bytes * kEntriesPerDocument;
    // With a cap of 10 the budget is 80, so after 75 bytes 5 are left. Since the cap may differ
    // between calls, spent_ can exceed the budget, and the min then gives 0 instead of wrapping.
    return budget - std::min(budget, spent_);
}

Extracted<std::optional<std::string>> Archive::inflate(const Entry& entry, std::size_t max_bytes) {
    // Opening inflates nothing; an entry that cannot be opened (encrypted,
    // an unknown method) counts as missing, whatever it declares.
    FileHandle file(api().fopen_index(archive_.get(), entry.index, 0), FileCloser{&api()});
    if (file == nullptr) return std::nullopt;
    // Refused before a byte is inflated.
    if (entry.id.size > max_bytes) return std::unexpected(ExtractError::too_large());
    // The tighter of the entry cap and the remaining budget: with a cap of 10 and 5 bytes left, an
    // entry declaring 7 passes the check above but fails the next one.
    const std::size_t cap = std::min(max_bytes, room(max_bytes));
    if (entry.id.size > cap) return std::unexpected(ExtractError::too_large());
    auto text = [&]() -> Extracted<std::string> {
        // No value here means only that the direct way did not work out; the libzip path below
        // then decides whether the entry is readable.
        if (auto whole = inflate_whole(bytes_, entry.id)) return std::move(*whole);
        // What the ZIP reader yields is counted first, up to one byte past
        // the room left, and only then given room: the declared size is
        // only a claim, and room set aside for it would be held whole by an
        // entry whose data gives far less, or grown past it by one giving
        // more.
        const auto count = count_yield(api(), file.get(), cap + 1);
        if (!count) return std::unexpected(count.error());
        if (*count > cap) {
            // Counting stopped at cap + 1, but the meters take just the cap, in line with how
            // streams are counted.
            count_inflated(cap);
            return std::unexpected(ExtractError::too_large());
        }
        // The first handle has been read to its end, so a fresh one is needed to start over from
        // the first byte.
        FileHandle again(api().fopen_index(archive_.get(), entry.index, 0), FileCloser{&api()});
        if (again == nullptr) return std::unexpected(ExtractError::archive_invalid());
        return read_counted(api(), again.get(), *count);
    }();
    if (!text) return std::unexpected(text.error());
    // Charged before the UTF-8 check, so text that is refused there still uses up budget.
    spent_ += text->size();
    count_inflated(text->size());
    if (!nostr::is_valid_utf8(*text)) return std::unexpected(ExtractError::invalid_utf8());
    return std::optional<std::string>(std::move(*text));
}

Extracted<Part> Archive::read(std::string_view name, std::size_t max_bytes) {
    const auto entry = locate(name);
    if (!entry) return nullptr;
    if (const auto known = parts_.find(entry->id); known != parts_.end()) {
        const std::size_t size = known->second->size();
        // The kept text may have been read under a larger cap, so its size is checked against this
        // call's cap and budget.
        if (size > std::min(max_bytes, room(max_bytes)))
            return std::unexpected(ExtractError::too_large());
        spent_ += size;
        return known->second;
    }
    auto text = inflate(*entry, max_bytes);
    if (!text) return std::unexpected(text.error());
    if (!*text) return nullptr;
    Part part = std::make_shared<const std::string>(std::move(**text));
    // Reached only for text that passed every check; a part that failed is not remembered and
    // would be inflated again.
    parts_.emplace(entry->id, part);
    return part;
}

Extracted<std::optional<std::string>> Archive::take(std::string_view name, std::size_t max_bytes) {
    const auto entry = locate(name);
    if (!entry) return std::nullopt;
    return inflate(*entry, max_bytes);
}

Extracted<NamedTexts> read_matching(std::string_view bytes, std::string_view prefix,
                                    std::size_t max_entries, std::size_t max_bytes) {
    auto archive = Archive::open_limited(bytes, max_entries);
    if (!archive) return std::unexpected(archive.error());
    std::vector<std::string> names = archive->names();
    std::erase_if(names, [&](const std::string& name) {
        return !name.starts_with(prefix) || !name.ends_with(".xml") ||
               name.find("../") != std::string::npos;
    });
    // Byte order is not numeric order: "slide10.xml" sorts before "slide2.xml".
    std::sort(names.begin(), names.end());
    NamedTexts entries;
    for (std::string& name : names) {
        auto text = archive->take(name, max_bytes);
        if (!text) return std::unexpected(text.error());
        // The name came from the archive's own listing, so an entry that cannot be opened is an
        // error here, not a missing part.
        if (!*text) return std::unexpected(ExtractError::archive_invalid());
        entries.emplace_back(std::move(name), std::move(**text));
    }
    return entries;
}

Extracted<std::optional<std::string>> read_named_entry(std::string_view bytes,
                                                       std::string_view name, const Limits& limits,
                                                       Inflated* inflated) {
    auto archive = Archive::open_limited(bytes, limits.max_zip_entries, inflated);
    if (!archive) return std::unexpected(archive.error());
    return archive->take(name, limits.max_entry_bytes);
}

void EntryStream::Closer::operator()(zip_file* file) const {
    api->fclose(file);
}

// Keeps the archive's address, so the Archive must not be moved while the stream is in use.
EntryStream::EntryStream(Archive& archive, zip_file* file, std::uint64_t declared,
                         std::size_t max_bytes)
    : archive_(&archive),
      file_(file, Closer{&archive.api()}),
      declared_(declared),
      max_bytes_(max_bytes) {}

Extracted<std::size_t> EntryStream::read(char* out, std::size_t room) {
    if (spent_) return 0;
    // What may still be handed out: the smaller of the document's remaining budget and what is
    // left under the cap set by `cap`.
    const std::size_t left = static_cast<std::size_t>(
        std::min<std::uint64_t>(archive_->room(max_bytes_), cap_ - std::min(read_, cap_)));
    if (left == 0) {
        spent_ = true;
        return 0;
    }
    // One byte past the declared size is enough to show a lie.
    const std::uint64_t lie = declared_ + 1 - std::min(read_, declared_ + 1);
    // With 100 bytes declared and 100 read, one more byte is requested: getting none means a
    // proper end, getting one makes read_ 101 and fails below.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(std::min(room, left), lie));
    // After that extra byte nothing more may be asked for, so a further call repeats the error.
    // `room` must be at least 1, as a request for nothing also ends here.
    if (want == 0) return std::unexpected(ExtractError::too_large());
    const zip_int64_t got = archive_->api().fread(file_.get(), out, want);
    if (got < 0) return std::unexpected(ExtractError::archive_invalid());
    // A part counts as inflated up to the byte cap it is read under.
    const std::uint64_t counted = std::min<std::uint64_t>(read_, max_bytes_);
    read_ += static_cast<std::uint64_t>(got);
    // Adds only the part of this chunk below the cap: with a cap of 100, going from 90 to 110 adds
    // 10.
    archive_->count_inflated(
        static_cast<std::size_t>(std::min<std::uint64_t>(read_, max_bytes_) - counted));
    if (read_ > declared_) return std::unexpected(ExtractError::too_large());
    // Comes after the overrun check, so a chunk that is refused is not charged to the budget.
    archive_->spent_ += static_cast<std::size_t>(got);
    return static_cast<std::size_t>(got);
}

std::optional<EntryStream> Archive::stream(std::string_view name, std::size_t max_bytes) {
    const auto entry = locate(name);
    if (!entry) return std::nullopt;
    zip_file_t* file = api().fopen_index(archive_.get(), entry->index, 0);
    if (file == nullptr) return std::nullopt;
    // The declared size is not compared with max_bytes here; it serves as the limit for the
    // overrun check while reading. Streamed data is not kept in parts_, so streaming a part again
    // inflates it again.
    return EntryStream(*this, file, entry->id.size, max_bytes);
}

Extracted<std::optional<EntryStream>> Archive::stream_whole(std::string_view name,
                                                            std::size_t max_bytes) {
    const auto entry = locate(name);
    if (!entry) return std::nullopt;
    zip_file_t* file = api().fopen_index(archive_.get(), entry->index, 0);
    if (file == nullptr) return std::nullopt;
    // What it may yield is the cap, not what it declares: an entry is only
    // too large past the cap, whatever it claims.
    const std::size_t cap = std::min(max_bytes, room(max_bytes));
    // Built before the size check so that the stream already owns the file handle and closes it if
    // the entry is refused.
    EntryStream stream(*this, file, cap, max_bytes);
    if (entry->id.size > cap) return std::unexpected(ExtractError::too_large());
    return std::optional<EntryStream>(std::move(stream));
}

bool has_entry(std::string_view bytes, std::string_view name) {
    // On this path a listed name is enough, and whether the entry can be opened is not tested. The
    // threshold uses the default limits, as the caller passes none.
    if (const auto listed = listed_entries(bytes);
        listed && *listed > entry_cap(Limits{}.max_zip_entries, bytes.size()))
        return lists_name(bytes, name);
    auto archive = Archive::open(bytes);
    return archive && archive->can_open(name);
}

}  // namespace korvel::doctext::zip_safe
