// The type of a file to upload, told from its first bytes. Only the first
// 68 bytes decide it, so a large file costs nothing more; and each of the
// five types the upload accepts carries its own signature.
#include "client/sniff.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Bytes 8-11 of an MP4 file: the brands the upload takes as MP4 video.
constexpr std::string_view kMp4Brands[] = {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6",
                                           "isom", "mmp4", "mp41", "mp42", "mp4v", "mp71", "MSNV",
                                           "NDAS", "NDSC", "NDSH", "NDSM", "NDSP", "NDSS", "NDXC",
                                           "NDXH", "NDXM", "NDXP", "NDXS", "NSDC", "F4V ", "F4P "};

bool carries_signature(std::string_view type, std::string_view b) {
    if (type == "image/jpeg") return b.starts_with("\xFF\xD8\xFF");
    if (type == "image/png") return b.starts_with("\x89PNG");
    if (type == "image/gif") return b.starts_with("GIF");
    if (type == "image/webp") return b.size() >= 12 && b.substr(8, 4) == "WEBP";
    if (type == "video/mp4") {
        if (b.size() < 12 || b.substr(4, 4) != "ftyp") return false;
        for (auto brand : kMp4Brands)
            if (b.substr(8, 4) == brand) return true;
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::string type = korvel::sniff_mime_type(content);
    if (type.empty() || !carries_signature(type, content)) __builtin_trap();
    if (korvel::sniff_mime_type(content.substr(0, 68)) != type) __builtin_trap();
    return 0;
}
