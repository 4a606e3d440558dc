// The debug form of a text or a character: how error messages quote a value
// the user typed so that invisible, control and combining characters show
// instead of disappearing or garbling the message.
#pragma once

#include <string>
#include <string_view>

namespace korvel::core {

// In double quotes; backslash, double quote, tab, line feed, carriage return
// and NUL as \\, \", \t, \n, \r, \0; characters that are not printable and
// combining marks as \u{hex}. Invalid UTF-8 shows as U+FFFD.
std::string debug_quoted(std::string_view text);

// One character in single quotes, with the same escapes except that the
// single quote is escaped instead of the double quote.
std::string debug_char(char32_t c);

// Whether the debug form writes the code point as \u{hex}.
bool debug_escapes(char32_t c);

}  // namespace korvel::core
