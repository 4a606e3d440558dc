/*
 * Derives changed limits from a copy, leaving the original object untouched.
 */
#include "doctext/limits.h"

namespace korvel::doctext {

Limits Limits::with_max_output_chars(std::size_t chars) const {
    Limits copy = *this;
    copy.max_output_chars = chars == 0 ? 1 : chars;
    return copy;
}

}  // namespace korvel::doctext
