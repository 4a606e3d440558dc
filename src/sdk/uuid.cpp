/*
 * Turns text into a 16-byte UUID value and back. Parsing first tries the accepted shapes, picked
 * by length and wrapper, which all end in one reader of 32 hex digits; these readers return no
 * value on failure and carry no reason. Only after a failure is the text gone over again, first
 * for valid UTF-8 and then to word the fault, so a successful parse builds no message.
 */
#include "sdk/uuid.h"

#include <optional>

#include "sdk/checks_unicode.h"

namespace korvel::sdk {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

std::optional<std::uint8_t> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// Reads 32 hex digits; hyphens must already be gone.
std::optional<Uuid::Bytes> read_digits(std::string_view digits) {
    // This check keeps the index 2 * i + 1, at most 31, inside the view.
    if (digits.size() != 32) return std::nullopt;
    Uuid::Bytes bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        auto high = hex_value(digits[2 * i]);
        auto low = hex_value(digits[2 * i + 1]);
        if (!high || !low) return std::nullopt;
        // The first digit of a pair is the high half: "a7" gives 10 << 4 | 7 = 167.
        bytes[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return bytes;
}

std::optional<Uuid::Bytes> read_hyphenated(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        // Refuses both a missing hyphen at one of the four places and a hyphen anywhere else, so
        // exactly 36 - 4 = 32 characters are left for read_digits.
        if (hyphen_place != (text[i] == '-')) return std::nullopt;
        if (!hyphen_place) digits += text[i];
    }
    return read_digits(digits);
}

std::optional<Uuid::Bytes> read_any_form(std::string_view text) {
    if (text.size() == 32) return read_digits(text);
    if (text.size() == 36) return read_hyphenated(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return read_hyphenated(text.substr(1, 36));
    }
    // 45 is the 9 characters of the prefix plus 36. The prefix matches in lower case only.
    if (text.size() == 45 && text.starts_with(kUrnPrefix)) {
        return read_hyphenated(text.substr(kUrnPrefix.size()));
    }
    return std::nullopt;
}

bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const unicode::Decoded d = unicode::decode(text, at);
        if (!d.valid) return false;
        at += d.length;
    }
    return true;
}

// Says what is wrong with a text that did not parse: the first character
// that is neither a hex digit nor a hyphen, else the shape of the groups.
std::string describe_fault(std::string_view input) {
    // body is the text without its wrapper and offset the length cut off in front, so positions
    // count from 1 in the caller's text: an `x` right after "{" has at = 0 and offset = 1 and is
    // reported at 2.
    std::string_view body = input;
    std::size_t offset = 0;
    bool simple = true;
    if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
        body = input.substr(1, input.size() - 2), offset = 1, simple = false;
    } else if (input.starts_with(kUrnPrefix)) {
        body = input.substr(kUrnPrefix.size()), offset = kUrnPrefix.size(), simple = false;
    }

    std::size_t hyphens = 0;
    std::size_t hyphen_at[4] = {};
    for (std::size_t at = 0; at < body.size();) {
        const unicode::Decoded d = unicode::decode(body, at);
        const char c = body[at];
        if (d.length > 1 || (c != '-' && !hex_value(c))) {
            return "invalid character: found `" + std::string(body.substr(at, d.length)) + "` at " +
                   std::to_string(at + offset + 1);
        }
        if (c == '-') {
            if (hyphens < 4) hyphen_at[hyphens] = at;
            ++hyphens;
        }
        at += d.length;
    }

    // An empty text or 33 bare digits end here; a wrapped text without hyphens goes on to
    // "expected 5, found 1".
    if (hyphens == 0 && simple) {
        return "invalid length: expected length 32 for simple format, found " +
               std::to_string(input.size());
    }
    if (hyphens != 4) {
        return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
    }
    constexpr std::size_t kGroupStart[5] = {0, 9, 14, 19, 24};
    constexpr std::size_t kGroupLength[5] = {8, 4, 4, 4, 12};
    for (std::size_t group = 0; group < 4; ++group) {
        // The earlier groups have matched by now, so this hyphen cannot lie before its group's
        // start and the subtraction cannot wrap. With hyphens at 8 and 12, group 1 starts at 9 and
        // is reported as 3 long.
        if (hyphen_at[group] != kGroupStart[group + 1] - 1) {
            return "invalid group length in group " + std::to_string(group) + ": expected " +
                   std::to_string(kGroupLength[group]) + ", found " +
                   std::to_string(hyphen_at[group] - kGroupStart[group]);
        }
    }
    // Only the last group is left to be wrong.
    const std::size_t last = body.size() >= kGroupStart[4] ? body.size() - kGroupStart[4] : 0;
    return "invalid group length in group 4: expected 12, found " + std::to_string(last);
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
    if (auto bytes = read_any_form(text)) return Uuid(*bytes);
    // describe_fault cuts whole characters out of the text for its message, so invalid UTF-8 has
    // to be turned away first.
    if (!is_utf8(text)) return std::unexpected(std::string("non-UTF8 input"));
    return std::unexpected(describe_fault(text));
}

std::string Uuid::to_string() const {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Hyphens before these bytes fall after 8, 12, 16 and 20 digits and bring the length to 32
        // + 4 = 36.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[bytes_[i] >> 4];
        out += kDigits[bytes_[i] & 0xF];
    }
    return out;
}

}  // namespace korvel::sdk
