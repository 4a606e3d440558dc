#include "nostr/utf8.h"

#include <cstdint>
#include <cstring>

namespace nostr {

namespace {

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF. The length of the sequence at the start of `text` (at
// least one byte) or, when it is not well formed, the negated length of its
// maximal invalid subpart: the longest prefix that could begin a sequence.
std::ptrdiff_t sequence_at(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // range of the second byte
    std::uint8_t high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // overlong
        if (lead == 0xed) high = 0x9f;  // surrogate
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;   // overlong
        if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
    } else {
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) return -static_cast<std::ptrdiff_t>(i);
        const std::uint8_t c = byte(i);
        const bool in_range = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xbf);
        if (!in_range) return -static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(length);
}

}  // namespace

std::ptrdiff_t utf8_sequence(std::string_view text) {
    return sequence_at(text);
}

void append_lossy_utf8(std::string& out, std::string_view text) {
    while (!text.empty()) {
        const std::ptrdiff_t length = sequence_at(text);
        if (length > 0) {
            out.append(text.substr(0, static_cast<std::size_t>(length)));
            text.remove_prefix(static_cast<std::size_t>(length));
        } else {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(static_cast<std::size_t>(-length));
        }
    }
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        // Runs of ASCII, most of any text, are passed over eight bytes at a time.
        while (text.size() >= 8) {
            std::uint64_t block;
            std::memcpy(&block, text.data(), 8);
            if ((block & 0x8080808080808080ULL) != 0) break;
            text.remove_prefix(8);
        }
        if (text.empty()) break;
        const std::ptrdiff_t length = sequence_at(text);
        if (length < 0) return false;
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_lossy_utf8(out, text);
    return out;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<std::uint8_t>(c) & 0xc0) != 0x80) ++count;
    return count;
}

std::size_t encode_utf8(std::uint32_t code_point, char (&out)[4]) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    char encoded[4];
    out.append(encoded, encode_utf8(code_point, encoded));
}

}  // namespace nostr
