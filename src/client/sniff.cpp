#include "client/sniff.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

namespace korvel {

namespace {

using Bytes = std::string_view;

bool has_at(Bytes b, std::size_t offset, Bytes magic) {
    return b.size() >= offset + magic.size() && b.substr(offset, magic.size()) == magic;
}

bool has_bytes_at(Bytes b, std::size_t offset, std::initializer_list<std::uint8_t> magic) {
    if (b.size() < offset + magic.size()) return false;
    std::size_t i = offset;
    for (std::uint8_t m : magic) {
        if (static_cast<std::uint8_t>(b[i++]) != m) return false;
    }
    return true;
}

// ISO base media files ("ftyp" box) carry their major brand in bytes 8-11.
bool has_brand(Bytes b, std::initializer_list<Bytes> brands) {
    if (b.size() < 12 || b.substr(4, 4) != "ftyp") return false;
    Bytes brand = b.substr(8, 4);
    return std::any_of(brands.begin(), brands.end(), [&](Bytes x) { return x == brand; });
}

bool is_elf(Bytes b) {
    return has_bytes_at(b, 0, {0x7F, 'E', 'L', 'F'});
}
bool is_pe(Bytes b) {
    return has_at(b, 0, "MZ");
}
bool is_mach_o(Bytes b) {
    return has_bytes_at(b, 0, {0xFE, 0xED, 0xFA, 0xCE}) ||
           has_bytes_at(b, 0, {0xFE, 0xED, 0xFA, 0xCF}) ||
           has_bytes_at(b, 0, {0xCE, 0xFA, 0xED, 0xFE}) ||
           has_bytes_at(b, 0, {0xCF, 0xFA, 0xED, 0xFE});
}
bool is_wasm(Bytes b) {
    return has_bytes_at(b, 0, {0x00, 'a', 's', 'm'});
}
bool is_epub(Bytes b) {
    return has_at(b, 0, "PK\x03\x04") && has_at(b, 30, "mimetypeapplication/epub+zip");
}
bool is_mobi(Bytes b) {
    return has_at(b, 60, "BOOKMOBI");
}

bool is_jpeg(Bytes b) {
    return has_bytes_at(b, 0, {0xFF, 0xD8, 0xFF});
}
bool is_png(Bytes b) {
    return has_bytes_at(b, 0, {0x89, 0x50, 0x4E, 0x47});
}
bool is_gif(Bytes b) {
    return has_at(b, 0, "GIF");
}
bool is_webp(Bytes b) {
    return b.size() >= 12 && b.substr(8, 4) == "WEBP";
}
bool is_bmp(Bytes b) {
    return has_at(b, 0, "BM");
}
bool is_tiff(Bytes b) {
    return has_bytes_at(b, 0, {'I', 'I', 0x2A, 0x00}) || has_bytes_at(b, 0, {'M', 'M', 0x00, 0x2A});
}
bool is_ico(Bytes b) {
    return has_bytes_at(b, 0, {0x00, 0x00, 0x01, 0x00});
}
bool is_psd(Bytes b) {
    return has_at(b, 0, "8BPS");
}
bool is_heif(Bytes b) {
    return has_brand(b, {"heic", "heix", "hevc", "hevx", "mif1", "msf1"});
}
bool is_avif(Bytes b) {
    return has_brand(b, {"avif", "avis"});
}
bool is_jxl(Bytes b) {
    return has_bytes_at(b, 0, {0xFF, 0x0A}) ||
           has_bytes_at(b, 0, {0x00, 0x00, 0x00, 0x0C, 'J', 'X', 'L', ' '});
}

bool is_mp4(Bytes b) {
    return has_brand(
        b, {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41",
            "mp42", "mp4v", "mp71", "MSNV", "NDAS", "NDSC", "NDSH", "NDSM", "NDSP", "NDSS",
            "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "NSDC", "F4V ", "F4P "});
}
bool is_m4v(Bytes b) {
    return has_brand(b, {"M4V ", "M4VH", "M4VP"});
}
bool is_quicktime(Bytes b) {
    return has_brand(b, {"qt  "}) || has_at(b, 4, "moov") || has_at(b, 4, "mdat") ||
           has_at(b, 4, "wide") || has_at(b, 4, "free");
}
bool is_matroska_family(Bytes b) {
    return has_bytes_at(b, 0, {0x1A, 0x45, 0xDF, 0xA3});
}
// Matroska and WebM share the EBML header; its DocType tells them apart.
bool is_webm(Bytes b) {
    return is_matroska_family(b) && b.substr(0, 64).find("webm") != Bytes::npos;
}
bool is_matroska(Bytes b) {
    return is_matroska_family(b);
}
bool is_avi(Bytes b) {
    return has_at(b, 0, "RIFF") && has_at(b, 8, "AVI ");
}
bool is_flv(Bytes b) {
    return has_at(b, 0, "FLV\x01");
}
bool is_mpeg(Bytes b) {
    return has_bytes_at(b, 0, {0x00, 0x00, 0x01}) && b.size() > 3 &&
           (static_cast<std::uint8_t>(b[3]) & 0xF0) == 0xB0;
}

bool is_m4a(Bytes b) {
    return has_brand(b, {"M4A ", "M4B "});
}
bool is_mp3(Bytes b) {
    return has_at(b, 0, "ID3") || (b.size() >= 2 && static_cast<std::uint8_t>(b[0]) == 0xFF &&
                                   (static_cast<std::uint8_t>(b[1]) & 0xE6) == 0xE2);
}
bool is_wav(Bytes b) {
    return has_at(b, 0, "RIFF") && has_at(b, 8, "WAVE");
}
bool is_ogg(Bytes b) {
    return has_at(b, 0, "OggS");
}
bool is_flac(Bytes b) {
    return has_at(b, 0, "fLaC");
}

bool is_pdf(Bytes b) {
    return has_at(b, 0, "%PDF");
}
bool is_zip(Bytes b) {
    return has_at(b, 0, "PK\x03\x04") || has_at(b, 0, "PK\x05\x06") || has_at(b, 0, "PK\x07\x08");
}
bool is_gzip(Bytes b) {
    return has_bytes_at(b, 0, {0x1F, 0x8B, 0x08});
}
bool is_7z(Bytes b) {
    return has_bytes_at(b, 0, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C});
}

struct Signature {
    const char* mime;
    bool (*matches)(Bytes);
};

// Order matters where signatures overlap: the first match wins.
constexpr std::array kSignatures = {
    Signature{"application/x-executable", is_elf},
    Signature{"application/vnd.microsoft.portable-executable", is_pe},
    Signature{"application/x-mach-binary", is_mach_o},
    Signature{"application/wasm", is_wasm},
    Signature{"application/epub+zip", is_epub},
    Signature{"application/x-mobipocket-ebook", is_mobi},
    Signature{"image/jpeg", is_jpeg},
    Signature{"image/png", is_png},
    Signature{"image/gif", is_gif},
    Signature{"image/webp", is_webp},
    Signature{"image/bmp", is_bmp},
    Signature{"image/tiff", is_tiff},
    Signature{"image/vnd.microsoft.icon", is_ico},
    Signature{"image/vnd.adobe.photoshop", is_psd},
    Signature{"image/heif", is_heif},
    Signature{"image/avif", is_avif},
    Signature{"image/jxl", is_jxl},
    Signature{"video/mp4", is_mp4},
    Signature{"video/x-m4v", is_m4v},
    Signature{"video/webm", is_webm},
    Signature{"video/x-matroska", is_matroska},
    Signature{"video/quicktime", is_quicktime},
    Signature{"video/x-msvideo", is_avi},
    Signature{"video/x-flv", is_flv},
    Signature{"video/mpeg", is_mpeg},
    Signature{"audio/m4a", is_m4a},
    Signature{"audio/mpeg", is_mp3},
    Signature{"audio/x-wav", is_wav},
    Signature{"audio/ogg", is_ogg},
    Signature{"audio/x-flac", is_flac},
    Signature{"application/pdf", is_pdf},
    Signature{"application/zip", is_zip},
    Signature{"application/gzip", is_gzip},
    Signature{"application/x-7z-compressed", is_7z},
};

}  // namespace

std::string sniff_mime_type(std::string_view content) {
    for (const auto& signature : kSignatures) {
        if (signature.matches(content)) return signature.mime;
    }
    return "application/octet-stream";
}

}  // namespace korvel
