/*
 * Writes bytes as base64 text in two alphabets and reads the standard one back. The public
 * encoders share one routine and differ only in the alphabet and padding they pass to it; the text
 * overloads first view their characters as bytes. The decoder's lookup table is built at compile
 * time from the same alphabet the encoder indexes, so the two directions cannot drift apart.
 */
#include "nostr/base64.h"

#include <array>

namespace nostr {
namespace {

constexpr char standard_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters, of which unpadded output uses 6.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make a 24-bit number, first byte highest, cut into four 6-bit indices:
        // 0x4d616e gives 19, 22, 5, 46, which is "TWFu".
        const std::uint32_t group =
            std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The missing low bits stay zero, as the decoder demands: 0x4d alone gives indices 19 and
        // 16, so "TQ" and then "==".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]}
                                                                        << 8;
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        if (pad) out += '=';
    }
    return out;
}

constexpr std::array<std::int8_t, 256> standard_values = [] {
    std::array<std::int8_t, 256> values{};
    // -1 marks a character outside the alphabet. '=' is one of them, so padding is refused
    // wherever the decoder looks it up.
    values.fill(-1);
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(standard_alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, standard_alphabet, true);
}
std::string base64_encode(std::string_view bytes) {
    return base64_encode(as_bytes(bytes));
}
std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, url_alphabet, false);
}
std::string base64url_encode(std::string_view bytes) {
    return base64url_encode(as_bytes(bytes));
}

// Strict: whole groups of four, the standard alphabet only, padding only at
// the end, and unused low bits zero, so that every byte string has exactly one
// accepted text.
std::expected<std::vector<std::uint8_t>, Error> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::unexpected(Error{"invalid base64: length is not a multiple of 4"});
    std::size_t padding = 0;
    // A non-empty text has at least four characters by now, so the second last exists.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may be short. "Z===" counts as padding 2, so its second character is
        // still looked up and the '=' there fails.
        const std::size_t used = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int value = 0;
            if (j < used) {
                value = standard_values[static_cast<unsigned char>(text[i + j])];
                if (value < 0)
                    return std::unexpected(Error{"invalid base64: unexpected character"});
            }
            // Padding places shift in zeros, so the bytes sit at the same positions in every
            // group.
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (used >= 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (used == 4) out.push_back(static_cast<std::uint8_t>(group));
        // With two characters used, only the top 8 of 24 bits are data: "Zg==" gives 0x660000 and
        // passes, "Zh==" gives 0x661000 and fails.
        if ((used == 2 && (group & 0xffff) != 0) || (used == 3 && (group & 0xff) != 0))
            return std::unexpected(Error{"invalid base64: non-zero trailing bits"});
    }
    return out;
}

}  // namespace nostr
