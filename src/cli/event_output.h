// The one printer of a list of relay events, for every reading verb that
// shows events as the relay sent them.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"
#include "client/event_readers.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli {

// The order a printed list takes: the relay's, or a stable one by created_at.
enum class EventOrder { AsAnswered, OldestFirst, NewestFirst };

// The events normalised (client/event_readers.h add_normalized) for json,
// or their {content, created_at, id} rows for compact; one compact JSON
// array, without the line feed.
std::string format_events(std::vector<nlohmann::json> events, OutputFormat format);

// format_events as one line.
void print_events(std::vector<nlohmann::json> events, OutputFormat format, Output& out);

// The events of a /query answer as format_events prints them, in the
// relay's order; none when the answer is not a JSON array (anywhere
// invalid, or another value). No tree of the whole answer is built.
EventTexts answer_event_texts(std::string_view answer, OutputFormat format);

// Puts the texts in that order.
void sort_event_texts(EventTexts& events, EventOrder order);

// The texts as one line, the JSON array written piece by piece.
void print_event_texts(const EventTexts& events, Output& out);

// Prints the answer's events (answer_event_texts) in that order as one
// line. Only the answer's text and where each event lies are held: each
// event is read again when its turn comes and written out as it is made.
// An answer whose printed texts would pass answer_hold_bytes is
// answer_too_large, as if they were held; nothing is printed then.
std::expected<void, CliError> print_answer_events(std::string_view answer, OutputFormat format,
                                                  EventOrder order, Output& out);

// Sends the filters and prints the answer as print_answer_events does.
std::expected<void, CliError> print_queried_events(const KorvelClient& client,
                                                   const std::vector<nlohmann::json>& filters,
                                                   OutputFormat format, EventOrder order,
                                                   Output& out);

// Sends one filter and prints the relay's answer as it came, one line:
// neither parsed nor sorted (the reads whose answer is shown unchanged).
std::expected<void, CliError> print_query_answer(const KorvelClient& client,
                                                 const nlohmann::json& filter, Output& out);

}  // namespace korvel::cli
