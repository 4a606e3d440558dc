// The one printer of a list of relay events, for every reading verb that
// shows events as the relay sent them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/registry.h"

namespace korvel::cli {

// The events normalised (client/event_readers.h normalized_events) for
// json, or their {content, created_at, id} rows for compact; one compact
// JSON array, without the line feed.
std::string format_events(std::vector<nlohmann::json> events, OutputFormat format);

// format_events as one line.
void print_events(std::vector<nlohmann::json> events, OutputFormat format, Output& out);

}  // namespace korvel::cli
