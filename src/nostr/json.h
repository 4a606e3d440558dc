#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "nostr/json_walk.h"

namespace nostr {

// The program's writer of JSON values it assembles. Compact (no whitespace)
// or pretty (two-space indent); non-ASCII written as UTF-8; invalid UTF-8 in
// a string is replaced by U+FFFD. Throws nothing but std::bad_alloc.
std::string json_compact(const nlohmann::json& value);
std::string json_compact(const nlohmann::ordered_json& value);
std::string json_pretty(const nlohmann::json& value);
std::string json_pretty(const nlohmann::ordered_json& value);

// The reader of a JSON document a command builds a tree of (a file, a
// value's text inside an event): relay answers are walked where they lie
// instead (nostr/json_walk.h). The error is the parser's own text, or
// "nesting exceeds 512 levels" for a text nested deeper than kMaxJsonDepth,
// which is refused before parsing, or "the value would take more than N
// bytes in memory" for a text whose tree would take more than the text's
// own size and 16 MiB together (also refused before it is built: a text
// of tiny values would otherwise build a tree twenty times its size).
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);
// The same, with a parser callback watching the text as it streams past.
std::expected<nlohmann::json, std::string> parse_json(
    std::string_view text, const nlohmann::json::parser_callback_t& callback);

// A reader error as users are shown it: without the JSON library's own
// "[json.exception.parse_error.101] " tag in front of its description.
std::string json_error_text(std::string_view error);

}  // namespace nostr
