// Numbers as the program writes them in text for people and agents.
#pragma once

#include <string>

namespace korvel::core {

// The shortest decimal text that reads back as the same double, never with
// an exponent and without a fraction when whole: 1.0 is "1", 0.7 is "0.7",
// 1e21 is "1000000000000000000000"; "NaN", "inf" and "-inf" otherwise.
std::string plain_decimal(double value);

}  // namespace korvel::core
