// Reading the client's settings from the environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace korvel {

// Whole seconds from the variable: an optional "+" and ASCII digits only,
// fitting 64 bits and not 0; anything else (or unset, or not UTF-8) gives the
// default.
std::uint64_t env_duration_secs(const char* name, std::uint64_t default_secs);

// Those seconds as a duration; values past its range give its longest one.
std::chrono::seconds saturating_seconds(std::uint64_t seconds);

// Parses the value as env_duration_secs does; 0 stands for "unusable".
std::uint64_t parse_duration_secs(std::string_view value);

// Set to any value, the empty one included; a value that is not UTF-8 counts
// as unset.
bool env_is_set(const char* name);

}  // namespace korvel
