#include "core/decimal.h"

#include <charconv>
#include <cmath>

namespace korvel::core {

std::string plain_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation without a precision is the shortest round trip; the
    // largest double takes 309 integer digits, the smallest 1,074 fraction
    // digits after its leading zeros.
    char buffer[1100];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc{}) return "NaN";
    return std::string(buffer, end);
}

}  // namespace korvel::core
