#include "doctext/zip_safe_inflate.h"

#include <algorithm>
#include <cstddef>
#include <expected>

#include "client/shared_library.h"
#include "doctext/binary_read.h"
#include "doctext/huge_pages.h"

namespace korvel::doctext::zip_safe {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// The few functions of libdeflate used here, as its interface documents
// them; its results are 0 for success, other values for failures.
struct Decompressor;
struct Inflater {
    Decompressor* (*alloc_decompressor)() = nullptr;
    int (*deflate_decompress_ex)(Decompressor*, const void* in, std::size_t in_bytes, void* out,
                                 std::size_t out_room, std::size_t* in_used,
                                 std::size_t* out_written) = nullptr;
    void (*free_decompressor)(Decompressor*) = nullptr;
    std::uint32_t (*crc32)(std::uint32_t crc, const void* bytes, std::size_t length) = nullptr;
};
constexpr int kSuccess = 0;
constexpr int kInsufficientSpace = 3;

// The first room tried for a deflated entry, and how it grows.
constexpr std::size_t kFirstRoom = 65536;
constexpr std::size_t kFirstRatio = 4;
constexpr std::size_t kGrowth = 4;

std::expected<Inflater, std::string> load() {
    Inflater api;
    SharedLibrary library("libdeflate.so.0", "libdeflate");
    library.bind("libdeflate_alloc_decompressor", api.alloc_decompressor)
        .bind("libdeflate_deflate_decompress_ex", api.deflate_decompress_ex)
        .bind("libdeflate_free_decompressor", api.free_decompressor)
        .bind("libdeflate_crc32", api.crc32);
    if (auto bound = library.result(); !bound) return std::unexpected(bound.error());
    return api;
}

const Inflater* inflater() {
    // Loaded once: every entry of the run shares it.
    static const std::expected<Inflater, std::string> api = load();
    return api ? &*api : nullptr;
}

// Where the entry's data starts and ends in the archive; none when its local
// header is not there, disagrees on the method, or marks it encrypted.
std::optional<std::string_view> entry_data(std::string_view archive, const PartId& entry) {
    if (!entry.by_offset || entry.where > archive.size() ||
        archive.size() - entry.where < kLocalSize)
        return std::nullopt;
    const auto at = static_cast<std::size_t>(entry.where);
    if (binary::u32(archive, at) != kLocalSignature) return std::nullopt;
    if ((binary::u16(archive, at + 6) & kEncrypted) != 0) return std::nullopt;
    if (binary::u16(archive, at + 8) != entry.method) return std::nullopt;
    const std::size_t start =
        at + kLocalSize + binary::u16(archive, at + 26) + binary::u16(archive, at + 28);
    if (start > archive.size() || archive.size() - start < entry.compressed_size)
        return std::nullopt;
    return archive.substr(start, static_cast<std::size_t>(entry.compressed_size));
}

}  // namespace

std::optional<std::string> inflate_whole(std::string_view archive, const PartId& entry,
                                         std::size_t& inflated) {
    inflated = 0;
    if (entry.method != kStored && entry.method != kDeflated) return std::nullopt;
    const auto data = entry_data(archive, entry);
    if (!data) return std::nullopt;
    const Inflater* api = inflater();
    if (api == nullptr) return std::nullopt;
    const auto size = static_cast<std::size_t>(entry.size);
    std::string out;
    if (entry.method == kStored) {
        if (data->size() != size) return std::nullopt;
        out.assign(*data);
        inflated = out.size();
    } else {
        Decompressor* decompressor = api->alloc_decompressor();
        if (decompressor == nullptr) return std::nullopt;
        // The declared size is only a claim: room set aside for it would be
        // held whole by an entry whose data gives far less. The room starts
        // at a few times the compressed size and grows fourfold up to the
        // declared size, each try inflating afresh into a new buffer, so
        // what is held stays within four times what the data gives.
        std::size_t room = std::min(size, std::max(kFirstRoom, kFirstRatio * data->size()));
        int result = kInsufficientSpace;
        std::size_t used = 0;
        std::size_t written = 0;
        while (true) {
            // A new buffer each time: the last try's is freed first.
            std::string attempt;
            attempt.reserve(room);
            advise_huge_pages(attempt.data(), attempt.capacity());
            // Filled in place: no zeroing, no copy. A stream that would
            // write more than the declared size is refused.
            attempt.resize_and_overwrite(room, [&](char* bytes, std::size_t capacity) {
                result = api->deflate_decompress_ex(decompressor, data->data(), data->size(), bytes,
                                                    capacity, &used, &written);
                return result == kSuccess ? written : 0;
            });
            if (result != kInsufficientSpace || room == size) {
                out = std::move(attempt);
                break;
            }
            room = size / kGrowth < room ? size : room * kGrowth;
        }
        api->free_decompressor(decompressor);
        inflated = out.size();
        if (result != kSuccess || used != data->size() || written != size) return std::nullopt;
    }
    if (api->crc32(0, out.data(), out.size()) != entry.crc) return std::nullopt;
    return out;
}

}  // namespace korvel::doctext::zip_safe
