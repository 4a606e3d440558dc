#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nostr {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// The text with each maximal invalid subpart replaced by one U+FFFD (as
// Unicode recommends); valid text comes back unchanged.
std::string lossy_utf8(std::string_view text);
// The length of the well-formed sequence at the start of a non-empty text
// or, when it is not well formed, the negated length of its maximal invalid
// subpart (the part lossy_utf8 replaces by one U+FFFD).
std::ptrdiff_t utf8_sequence(std::string_view text);
// Appends the text with lossy_utf8's replacements.
void append_lossy_utf8(std::string& out, std::string_view text);
// Number of Unicode scalar values; only meaningful for valid UTF-8.
std::size_t utf8_length(std::string_view text);
// The code point (at most U+10FFFF) as UTF-8 in `out`; its length, 1 to 4.
std::size_t encode_utf8(std::uint32_t code_point, char (&out)[4]);
// Appends the code point as UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace nostr
