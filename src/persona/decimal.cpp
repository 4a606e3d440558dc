/*
 * Writes a double as plain decimal text by taking its shortest scientific digits and placing the
 * point by hand.
 */
#include "persona/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace korvel::persona {

std::string decimal_text(double value) {
    // NaN and infinities leave first, because their text has no digits or exponent to take apart
    // below.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest digits in scientific form ("-1.25e-07"), then the exponent
    // expanded by moving the point.
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, ec == std::errc{} ? end - buffer : 0);
    std::string out;
    if (text.starts_with('-')) {
        out = "-";
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    long exponent = std::strtol(std::string(text.substr(e + 1)).c_str(), nullptr, 10);
    // For 1.25e-07 the digits are "125" and point is -6, so six zeros follow "0." and the result
    // is "0.000000125".
    long point = exponent + 1;  // digits before the decimal point
    long count = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= count) {
        // For 1e21, point is 22 and count is 1, so 21 zeros are appended.
        out += digits + std::string(static_cast<std::size_t>(point - count), '0');
    } else {
        out += digits.substr(0, point) + "." + digits.substr(point);
    }
    return out;
}

}  // namespace korvel::persona
