#include "cli/event_output.h"

#include "client/event_readers.h"
#include "nostr/json.h"

namespace korvel::cli {

std::string format_events(std::vector<nlohmann::json> events, OutputFormat format) {
    nlohmann::json normalized = normalized_events(std::move(events));
    if (format == OutputFormat::Json) return nostr::json_compact(normalized);
    nlohmann::json rows = nlohmann::json::array();
    for (auto& event : normalized) {
        rows.push_back({{"content", std::move(event["content"])},
                        {"created_at", std::move(event["created_at"])},
                        {"id", std::move(event["id"])}});
    }
    return nostr::json_compact(rows);
}

void print_events(std::vector<nlohmann::json> events, OutputFormat format, Output& out) {
    out.line(format_events(std::move(events), format));
}

}  // namespace korvel::cli
