#include "core/debug_form.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "nostr/utf8.h"

namespace korvel::core {

namespace {

struct Range {
    std::uint32_t first;
    std::uint32_t last;
};

constexpr Range kEscaped[] = {
#include "core/debug_form_table.inc"
};

void append_utf8(std::string& out, char32_t c) {
    auto cp = static_cast<std::uint32_t>(c);
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_escaped(std::string& out, char32_t c, char quote) {
    switch (c) {
        case U'\\': out += "\\\\"; return;
        case U'\t': out += "\\t"; return;
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\0': out += "\\0"; return;
        default: break;
    }
    if (c == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
        return;
    }
    if (debug_escapes(c)) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string digits;
        auto cp = static_cast<std::uint32_t>(c);
        do {
            digits.insert(digits.begin(), kHex[cp & 0xF]);
            cp >>= 4;
        } while (cp != 0);
        out += "\\u{" + digits + "}";
        return;
    }
    append_utf8(out, c);
}

// Decodes the code point at `pos` of valid UTF-8, advancing `pos`.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : length == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
    for (std::size_t i = 1; i < length && pos + i < text.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3Fu);
    pos += length;
    return cp;
}

}  // namespace

bool debug_escapes(char32_t c) {
    auto cp = static_cast<std::uint32_t>(c);
    auto it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), cp,
                               [](std::uint32_t value, const Range& r) { return value < r.first; });
    if (it == std::begin(kEscaped)) return false;
    --it;
    return cp <= it->last;
}

std::string debug_quoted(std::string_view raw) {
    const std::string text = nostr::lossy_utf8(raw);
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) append_escaped(out, next_code_point(text, pos), '"');
    out += '"';
    return out;
}

std::string debug_char(char32_t c) {
    std::string out = "'";
    append_escaped(out, c, '\'');
    out += '\'';
    return out;
}

}  // namespace korvel::core
