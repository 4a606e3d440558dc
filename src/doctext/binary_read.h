// Little-endian fields and UTF-16 text of the binary formats (compound
// files, BIFF8 records). Callers check the bounds first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nostr/utf8.h"

namespace korvel::doctext::binary {

inline std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

inline std::uint32_t u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2))
                                                        << 16;
}

// Appends UTF-16LE code units as UTF-8, stopping at a NUL unit when
// `stop_at_nul`; a lone surrogate becomes U+FFFD.
inline void append_utf16(std::string& out, std::string_view bytes, bool stop_at_nul = false) {
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        char32_t unit = u16(bytes, at);
        if (unit == 0 && stop_at_nul) return;
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
            const char32_t low = u16(bytes, at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        nostr::append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
}

// Appends characters as UTF-8: UTF-16LE code units when `wide`, else one
// byte each (the first 256 code points).
inline void append_chars(std::string& out, std::string_view bytes, bool wide) {
    if (wide) {
        append_utf16(out, bytes);
        return;
    }
    for (char c : bytes) nostr::append_utf8(out, static_cast<unsigned char>(c));
}

}  // namespace korvel::doctext::binary
