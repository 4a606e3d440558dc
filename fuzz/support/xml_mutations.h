// Mutations of one archive entry's XML text, for the archive mutator: the
// ordinary ones (an element repeated or dropped, a number set, a piece
// copied, libFuzzer's byte mutations on a window) and those aimed at the
// readers' limits (limit_values.h): elements nested just past the depth
// bound or far beyond it, repeated just past a count or a power of two,
// markup grown past the window or the markup bound, and a text run grown
// past an allowance or a cap, each at times as far as the part may grow
// and still be read. A text never grows past `kMaxText`.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace korvel::fuzz {

using Random = std::minstd_rand;

// Past the 8 MiB entry bound, so an entry just over it can be made.
inline constexpr std::size_t kMaxText = (std::size_t{9} << 20) + 4096;

inline std::size_t below(Random& random, std::size_t n) {
    return n == 0 ? 0 : random() % n;
}

// Inline, so that the seed writer, which has no libFuzzer to link, can use
// it without the mutations' object.
inline std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// One mutation of `text`, chosen at random; false when the one chosen
// found nothing to work on.
bool mutate_text(Random& random, std::string& text);

// libFuzzer's byte mutations (with its dictionary) on a window of the text.
bool mutate_bytes(Random& random, std::string& text);

// Where to grow `text` to reach `size` bytes: before its last end tag,
// with white space or copies of an element; false when it is that long.
bool pad_to(Random& random, std::string& text, std::size_t size);

}  // namespace korvel::fuzz
