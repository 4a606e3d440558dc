/*
 * Decodes XML character data in one left-to-right pass that copies plain stretches whole and stops
 * at each ampersand. There the table of named references is tried first, then the numeric form,
 * and an ampersand that starts neither is copied alone. Decoded characters go straight to the
 * output and are not scanned again.
 */
#include "doctext/xml_text.h"

#include <array>
#include <optional>
#include <utility>

#include "nostr/utf8.h"

namespace korvel::doctext {

namespace {
struct Reference {
    std::string_view written;
    char meaning;
};
constexpr std::array<Reference, 5> kPredefined = {{
    {"&amp;", '&'},
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&quot;", '"'},
    {"&apos;", '\''},
}};

// The character a numeric reference at the start of `rest` names, and the
// reference's length; none when it is malformed or names no character.
std::optional<std::pair<char32_t, std::size_t>> character_reference(std::string_view rest) {
    if (!rest.starts_with("&#")) return std::nullopt;
    const bool hex = rest.size() > 2 && rest[2] == 'x';
    std::size_t at = hex ? 3 : 2;
    const std::size_t digits = at;
    char32_t code = 0;
    for (; at < rest.size() && rest[at] != ';'; ++at) {
        const char c = rest[at];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        code = code * (hex ? 16 : 10) + digit;
        // Tested after each digit, so `code` cannot wrap: the largest value computed is 0x10FFFF *
        // 16 + 15, which fits in 32 bits.
        if (code > 0x10FFFF) return std::nullopt;
    }
    // Either no digit was given, as in "&#;", or the text ended before a ";".
    if (at == digits || at == rest.size()) return std::nullopt;
    // Surrogates are not characters and have no valid UTF-8 form.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    // For "&#x0d;" the ";" stands at 5, so the length is 6.
    return std::pair{code, at + 1};
}

}  // namespace

std::string xml_text(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    append_xml_text(out, raw);
    return out;
}

void append_xml_text(std::string& out, std::string_view raw) {
    // Owns the repaired bytes `raw` is pointed at, so it must outlive the loop.
    std::string lossy;
    if (!nostr::is_valid_utf8(raw)) {
        lossy = nostr::lossy_utf8(raw);
        raw = lossy;
    }
    std::size_t at = 0;
    while (at < raw.size()) {
        const std::size_t amp = raw.find('&', at);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(at));
            break;
        }
        out.append(raw.substr(at, amp - at));
        // Steps past the ampersand alone; a decoded reference moves `at` past its whole length
        // instead.
        at = amp + 1;
        const std::string_view rest = raw.substr(amp);
        bool decoded = false;
        for (const Reference& ref : kPredefined) {
            if (rest.starts_with(ref.written)) {
                out += ref.meaning;
                at = amp + ref.written.size();
                decoded = true;
                break;
            }
        }
        if (!decoded) {
            if (const auto reference = character_reference(rest)) {
                nostr::append_utf8(out, reference->first);
                at = amp + reference->second;
            } else {
                out += '&';
            }
        }
    }
}

}  // namespace korvel::doctext
