// The rules for persona names that resolution and validation share, and
// the texts of their findings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::persona {

inline constexpr std::size_t kMaxPersonaNameLength = 64;

// Every byte an ASCII letter, digit, "_" or "-".
bool has_valid_name_characters(std::string_view name);

std::string duplicate_name_text(std::string_view name);
std::string invalid_name_text(std::string_view name);
std::string long_name_text(std::string_view name, std::size_t length);

}  // namespace korvel::persona
