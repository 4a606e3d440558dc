// Texts that hold long runs of spaces as a count. A spreadsheet cell may
// spell out a million spaces in a few bytes of markup, and a sheet's texts
// are held until it is written: a run is kept as a token of a few bytes and
// only the output receives it expanded. Every other text is valid UTF-8,
// which never holds the byte a token begins and ends with, so a text
// without runs reads as itself.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "doctext/output_buffer.h"

namespace korvel::doctext::space_runs {

// A token: the marker, five bytes of six bits each (the count, low bits
// first, each byte a UTF-8 continuation byte), the marker again; so it is
// found from either end and none of its bytes is a letter, digit or space.
inline constexpr char kMarker = '\xFF';
inline constexpr std::size_t kTokenSize = 7;
inline constexpr std::size_t kMaxRun = (std::size_t{1} << 30) - 1;

// Appends `count` spaces: as they are when few, as tokens otherwise.
void append(std::string& text, std::size_t count);

// The count a token at `at` holds (text[at] is the marker and the token is
// whole).
std::size_t run_at(std::string_view text, std::size_t at);

// Calls `literal(piece)` for each stretch of plain text and `run(count)`
// for each token, in order; stops at the first call that answers false and
// answers false then.
template <typename Literal, typename Run>
bool for_each_piece(std::string_view text, Literal&& literal, Run&& run) {
    std::size_t at = 0;
    while (at < text.size()) {
        const void* found = std::memchr(text.data() + at, kMarker, text.size() - at);
        const std::size_t marker =
            found == nullptr ? text.size() : static_cast<const char*>(found) - text.data();
        if (marker > at && !literal(text.substr(at, marker - at))) return false;
        if (marker == text.size()) break;
        // A cut token (never made by `append`) ends the text.
        if (text.size() - marker < kTokenSize) return false;
        if (!run(run_at(text, marker))) return false;
        at = marker + kTokenSize;
    }
    return true;
}

// The text's characters, each run counted as its spaces.
std::size_t char_count(std::string_view text);
// True when the text has more than `most` characters; walks no further.
bool longer_than(std::string_view text, std::size_t most);
// The text without leading and trailing White_Space, runs included; a view
// into `text` that begins and ends on whole pieces.
std::string_view trim(std::string_view text);
// `push_str` of the text with every run expanded: true when all of it was
// written.
bool push(OutputBuffer& output, std::string_view text);

}  // namespace korvel::doctext::space_runs
