// Unicode classification and UTF-8 walking the builders need: trimming of
// White_Space, character counts and the quoted form of a value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::sdk::unicode {

// One decoded step through a UTF-8 text. An invalid byte decodes as itself
// with `valid` false and a length of one, so a walk always advances.
struct Decoded {
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};
Decoded decode(std::string_view text, std::size_t at);

bool is_white_space(char32_t code);      // the White_Space property
bool is_grapheme_extend(char32_t code);  // the Grapheme_Extend property
// False for separators other than U+0020, controls, format characters,
// surrogates, private use and unassigned code points.
bool is_printable(char32_t code);

// Drops leading and trailing White_Space characters.
std::string_view trim(std::string_view text);
// Number of characters; an invalid byte counts as one.
std::size_t char_count(std::string_view text);

}  // namespace korvel::sdk::unicode
