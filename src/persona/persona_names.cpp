/*
 * Tests persona names against a fixed set of ASCII characters and words the findings about them.
 */
#include "persona/persona_names.h"

namespace korvel::persona {

// The loop finds nothing to refuse in an empty name, which passes. A non-ASCII character fails on
// its first byte.
bool has_valid_name_characters(std::string_view name) {
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::string duplicate_name_text(std::string_view name) {
    return "duplicate persona name \"" + std::string(name) + "\"";
}

std::string invalid_name_text(std::string_view name) {
    return "persona name \"" + std::string(name) +
           "\" contains invalid characters (allowed: [a-zA-Z0-9_-])";
}

// The length is passed in because the callers measure differently: resolution counts UTF-8
// characters, validation bytes.
std::string long_name_text(std::string_view name, std::size_t length) {
    return "persona name \"" + std::string(name) + "\" exceeds " +
           std::to_string(kMaxPersonaNameLength) + " characters (got " + std::to_string(length) +
           ")";
}

}  // namespace korvel::persona
