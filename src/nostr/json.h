#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace nostr {

// The program's one JSON writer. Compact (no whitespace) or pretty (two-space
// indent); non-ASCII written as UTF-8; invalid UTF-8 in a string is replaced
// by U+FFFD. Throws nothing but std::bad_alloc.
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
// The same, with a parser callback watching the text as it streams past.
std::expected<nlohmann::json, std::string> parse_json(
    std::string_view text, const nlohmann::json::parser_callback_t& callback);

// parse_json for a text meant to hold an array, one element at a time: each
// element of a top-level array is built as parse_json would build it, handed
// to `element` (which may move it away) and freed before the next is read,
// so one element's tree is alive at a time, not the whole array's. The
// errors are parse_json's, and come only once the whole text has been read:
// elements handed over before an error are part of no valid text. On
// success, the type of the top-level value; only an array's elements are
// handed over.
std::expected<nlohmann::json::value_t, std::string> parse_json_elements(
    std::string_view text, const std::function<void(nlohmann::json&)>& element);

}  // namespace nostr
