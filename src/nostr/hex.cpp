/*
 * Turns bytes into lower-case hex and hex of either case back into bytes. The decoders check the
 * length first, then share decode_into, which fills a buffer the caller has sized and names the
 * first bad character with its position. The predicates only look at the text and report no
 * reason.
 */
#include "nostr/hex.h"

namespace nostr {
namespace {

constexpr char digits[] = "0123456789abcdef";

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The offending byte between single quotes, the way a character literal is
// shown: printable ASCII as is, the usual escapes, anything else as \u{..}
// (a byte above 0x7F is shown as the Latin-1 character of that value).
std::string quoted_char(unsigned char c) {
    std::string out = "'";
    switch (c) {
        case '\'':
            out += "\\'";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
            } else if (c >= 0xa0 && c != 0xad) {
                // The two-byte UTF-8 form of a Latin-1 character: 0xE9 becomes 0xC3 0xA9.
                out += static_cast<char>(0xc0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3f));
            } else {
                out += "\\u{";
                if (c >= 0x10) out += digits[c >> 4];
                out += digits[c & 0x0f];
                out += "}";
            }
    }
    return out + "'";
}

// Needs an even length, since it reads text[i + 1] without a bounds check, and room for
// text.size() / 2 bytes at out. On an error the bytes before the bad pair are already written, so
// callers drop the buffer.
std::expected<void, Error> decode_into(std::string_view text, std::uint8_t* out) {
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // The high digit is checked before the low one, so the error names the leftmost bad
        // character: "4g" fails at position 1, "xg" at position 0.
        const int high = nibble(text[i]);
        if (high < 0)
            return std::unexpected(Error{"Invalid character " +
                                         quoted_char(static_cast<unsigned char>(text[i])) +
                                         " at position " + std::to_string(i)});
        const int low = nibble(text[i + 1]);
        if (low < 0)
            return std::unexpected(Error{"Invalid character " +
                                         quoted_char(static_cast<unsigned char>(text[i + 1])) +
                                         " at position " + std::to_string(i + 1)});
        out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return {};
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

// True for an empty text, so callers that need digits must check the length themselves, as
// is_hex64 does.
bool is_hex(std::string_view text) {
    for (const char c : text)
        if (nibble(c) < 0) return false;
    return true;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool is_hex64(std::string_view text) {
    return text.size() == 64 && is_hex(text);
}

std::expected<std::vector<std::uint8_t>, Error> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected(Error{"Odd number of digits"});
    std::vector<std::uint8_t> out(text.size() / 2);
    if (auto decoded = decode_into(text, out.data()); !decoded)
        return std::unexpected(decoded.error());
    return out;
}

std::expected<std::vector<std::uint8_t>, Error> from_hex_exact(std::string_view text,
                                                               std::size_t byte_count) {
    // Parity comes before the size so that 63 digits for 32 bytes is reported as an odd number,
    // and only even lengths such as 62 as an invalid length.
    if (text.size() % 2 != 0) return std::unexpected(Error{"Odd number of digits"});
    if (text.size() != byte_count * 2) return std::unexpected(Error{"Invalid string length"});
    return from_hex(text);
}

// Decodes straight into the array, which the length check has made the exact size, without a
// vector in between.
std::expected<Bytes32, Error> from_hex32(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected(Error{"Odd number of digits"});
    if (text.size() != 64) return std::unexpected(Error{"Invalid string length"});
    Bytes32 out{};
    if (auto decoded = decode_into(text, out.data()); !decoded)
        return std::unexpected(decoded.error());
    return out;
}

}  // namespace nostr
