/*
 * Decides from a scalar's text whether it reads as null, boolean, integer, float or plain string.
 * The word functions look at text alone; is_null, is_string and describe add the node's kind and
 * its `plain` flag, so quoted or tagged scalars stay strings. Number words are first matched
 * against their written form and only then converted, which keeps the wider syntax of strtod out.
 */
#include "persona/yaml_scalars.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvel::persona::yaml {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_of(std::string_view text, bool (*accept)(char)) {
    // Without this, a bare "0x" or "+" would pass as an integer, as nothing is left after its
    // prefix or sign.
    if (text.empty()) return false;
    for (char c : text) {
        if (!accept(c)) return false;
    }
    return true;
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

std::string_view drop_sign(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return text;
}

// [-+]? ( . digits | digits ( . digits? )? ) ( [eE] [-+]? digits )?
bool is_decimal_form(std::string_view text) {
    std::string_view rest = drop_sign(text);
    std::size_t i = 0;
    std::size_t whole = 0;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++whole;
    std::size_t fraction = 0;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && is_digit(rest[i])) ++i, ++fraction;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (whole == 0 && fraction == 0) return false;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < rest.size() && is_digit(rest[i])) ++i, ++exponent;
        // "1e" and "1e+" are text, not numbers.
        if (exponent == 0) return false;
    }
    // Anything left over rejects the word: "1.2.3" stops at the second point.
    return i == rest.size();
}

std::optional<double> special_float(std::string_view text) {
    // These words take no sign, unlike the infinities, so "-.nan" is text.
    for (std::string_view nan : {".nan", ".NaN", ".NAN"}) {
        if (text == nan) return std::numeric_limits<double>::quiet_NaN();
    }
    bool negative = !text.empty() && text.front() == '-';
    std::string_view rest = drop_sign(text);
    for (std::string_view inf : {".inf", ".Inf", ".INF"}) {
        if (rest == inf) {
            double value = std::numeric_limits<double>::infinity();
            return negative ? -value : value;
        }
    }
    return std::nullopt;
}

// The caller must have checked the digits against the base; here they are converted without
// another test.
std::optional<std::uint64_t> digits_value(std::string_view digits, unsigned base) {
    std::uint64_t value = 0;
    for (char c : digits) {
        // Setting bit 0x20 turns upper-case letters into lower case, so 'F' and 'f' both give 15.
        unsigned digit = is_digit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        // Tested before multiplying, because unsigned arithmetic would wrap silently. In base 10,
        // 1844674407370955161 may still take the digit 5, which gives the 64-bit maximum, but not
        // 6.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

}  // namespace

bool is_null_word(std::string_view text) {
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> bool_word(std::string_view text) {
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
    return std::nullopt;
}

std::optional<double> float_word(std::string_view text) {
    if (auto special = special_float(text)) return special;
    if (!is_decimal_form(text)) return std::nullopt;
    // strtod reads exactly this form (no locale is set, so "." is the point),
    // rounds correctly and takes a tiny value to zero.
    std::string copy(text);
    // The copy provides the terminating NUL that strtod needs and a string_view does not promise.
    double value = std::strtod(copy.c_str(), nullptr);
    // "1e999" matches the form but overflows to infinity, so it is no float and is_string takes it
    // as text.
    if (std::isinf(value)) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> unsigned_word(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
        return all_of(text, is_hex) ? digits_value(text, 16) : std::nullopt;
    }
    if (text.starts_with("0o")) {
        text.remove_prefix(2);
        return all_of(text, is_octal) ? digits_value(text, 8) : std::nullopt;
    }
    // A leading zero does not mean octal: "010" is ten. A "-" is not removed, so negative numbers
    // yield nothing.
    return all_of(text, is_digit) ? digits_value(text, 10) : std::nullopt;
}

// Looks at form only: a 30-digit number is an integer here although unsigned_word cannot hold it.
bool is_integer_word(std::string_view text) {
    if (text.starts_with("0x")) return all_of(text.substr(2), is_hex);
    if (text.starts_with("0o")) return all_of(text.substr(2), is_octal);
    return all_of(drop_sign(text), is_digit);
}

bool is_null(const Node& node) {
    return node.kind == NodeKind::Scalar && node.plain && is_null_word(node.text);
}

bool is_string(const Node& node) {
    if (node.kind != NodeKind::Scalar) return false;
    if (!node.plain) return true;
    // The optionals are tested for presence, not value, so `false` and `0.0` count as recognised
    // words.
    return !is_null_word(node.text) && !bool_word(node.text) && !is_integer_word(node.text) &&
           !float_word(node.text);
}

std::string describe(const Node& node) {
    if (node.kind == NodeKind::Sequence) return "sequence";
    if (node.kind == NodeKind::Mapping) return "map";
    if (node.plain) {
        if (is_null_word(node.text)) return "unit value";
        if (bool_word(node.text)) return "boolean `" + node.text + "`";
        // Must come before the float test, since float_word accepts "5" too.
        if (is_integer_word(node.text)) return "integer `" + node.text + "`";
        if (float_word(node.text)) return "floating point `" + node.text + "`";
    }
    return "string \"" + node.text + "\"";
}

}  // namespace korvel::persona::yaml
