/*
 * Turns a query answer into a vector of events, folding failure into an empty one.
 */
#include "cli/commands/write_common.h"

#include "client/event_readers.h"

namespace korvel::cli {

std::vector<nlohmann::json> events_or_empty(std::string_view body) {
    return events_from_answer(body).value_or(std::vector<nlohmann::json>{});
}

}  // namespace korvel::cli
