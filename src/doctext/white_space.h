// White-space tests the readers share.
#pragma once

#include <string_view>

namespace korvel::doctext {

// True when the text holds nothing but Unicode White_Space. It stops at the
// first other character, so a long text costs only its leading spaces.
bool is_blank(std::string_view text);

}  // namespace korvel::doctext
