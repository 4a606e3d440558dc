// Numbers as the pack commands and runtime variables write them.
#pragma once

#include <string>

namespace korvel::persona {

// The shortest decimal text that reads back as the same double, never with
// an exponent and without a fraction when whole: 1.0 is "1", 0.7 is "0.7",
// 1e21 is "1000000000000000000000".
std::string decimal_text(double value);

}  // namespace korvel::persona
