// What the groups not yet moved to the one way still share; goes with them.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "cli/publish.h"
#include "sdk/checks.h"

namespace korvel::cli {

// The elements of a query answer that is a JSON array; any other answer
// (not JSON, not an array) is no events.
std::vector<nlohmann::json> events_or_empty(std::string_view body);

}  // namespace korvel::cli
