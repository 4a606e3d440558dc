// The one printer of a list of relay events, for every reading verb that
// shows events as the relay sent them.
#pragma once

#include <expected>

#include "client/error.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/registry.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli {

// The events normalised (client/event_readers.h normalized_events) for
// json, or their {content, created_at, id} rows for compact; one compact
// JSON array, without the line feed.
std::string format_events(std::vector<nlohmann::json> events, OutputFormat format);

// format_events as one line.
void print_events(std::vector<nlohmann::json> events, OutputFormat format, Output& out);

// Sends one filter and prints the relay's answer as it came, one line:
// neither parsed nor sorted (the reads whose answer is shown unchanged).
std::expected<void, CliError> print_query_answer(const KorvelClient& client,
                                                 const nlohmann::json& filter, Output& out);

}  // namespace korvel::cli
