// Reading one strict JSON value from a pack file: nothing but space, tab,
// line feed and carriage return around it (a byte-order mark is refused),
// nesting bounded, and an optional observer of the parse that may refuse it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvel::persona {

inline constexpr std::size_t kMaxJsonDepth = 128;

// Thrown by an observer to stop the parse with its message.
struct JsonRefusal {
    std::string message;
};

// Sees every parse event (nlohmann's callback form); may throw JsonRefusal.
using JsonObserver = std::function<void(int depth, nlohmann::json::parse_event_t event,
                                        const nlohmann::json& parsed)>;

// The value, or the reader's description of why the text is not one.
std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text,
                                                            const JsonObserver& observer = {});

// How a value is named in a type mismatch: `null`, `boolean `true``,
// `integer `5``, `floating point `1.5``, `string "x"`, `sequence`, `map`.
std::string describe_json(const nlohmann::json& value);

}  // namespace korvel::persona
