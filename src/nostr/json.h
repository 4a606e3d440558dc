#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace nostr {

// The program's one JSON writer. Compact (no whitespace) or pretty (two-space
// indent); non-ASCII written as UTF-8; never throws: invalid UTF-8 in a string
// is replaced by U+FFFD.
std::string json_compact(const nlohmann::json& value);
std::string json_compact(const nlohmann::ordered_json& value);
std::string json_pretty(const nlohmann::json& value);
std::string json_pretty(const nlohmann::ordered_json& value);

// Deepest nesting of arrays and objects parse_json accepts: far above any
// real event, far below what copying or writing a value can recurse through.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The program's one JSON reader for outside input (relay answers, files).
// The error is the parser's own text, or "nesting exceeds 512 levels" for a
// text nested deeper than kMaxJsonDepth, which is refused before parsing.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

}  // namespace nostr
