#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace nostr {

// The program's one JSON writer. Compact (no whitespace) or pretty (two-space
// indent); non-ASCII written as UTF-8; never throws: invalid UTF-8 in a string
// is replaced by U+FFFD.
std::string json_compact(const nlohmann::json& value);
std::string json_compact(const nlohmann::ordered_json& value);
std::string json_pretty(const nlohmann::json& value);
std::string json_pretty(const nlohmann::ordered_json& value);

}  // namespace nostr
