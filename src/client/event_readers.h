// Small readers over relay events as JSON values, and the query cursor.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.h"

namespace korvel {

// Compact JSON array of {content, created_at, id, kind, pubkey, tags} objects
// in that key order; missing or ill-typed values give "", 0 or [].
std::string normalize_events(const std::vector<nlohmann::json>& events);

// The event's string member `key`; "" when the event is not an object or the
// member is missing or not a string.
std::string string_or_empty(const nlohmann::json& event, const char* key);
// The event's member `key` when it is a non-negative integer, else 0.
std::uint64_t integer_or_zero(const nlohmann::json& event, const char* key);

// The second element of the first tag named `name`, "" when absent.
std::string extract_tag_value(const nlohmann::json& event, std::string_view name);
std::string extract_d_tag(const nlohmann::json& event);

// One {"pubkey","role"} entry per "p" tag; role defaults to "member".
std::vector<nlohmann::ordered_json> extract_p_tags(const nlohmann::json& event);

// Moves the filter's until/before_id to the last event of a full page.
std::expected<void, CliError> advance_query_cursor(nlohmann::json& filter,
                                                   const std::vector<nlohmann::json>& page);

}  // namespace korvel
