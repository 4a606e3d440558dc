#include "client/event_list.h"

#include <nlohmann/json.hpp>
#include <string>

namespace korvel {

namespace {

CliError unreadable(std::string_view reason) {
    return CliError::other("failed to parse relay response: " + std::string(reason));
}

}  // namespace

std::expected<std::vector<nostr::Event>, CliError> parse_events(std::string_view body) {
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(unreadable(error.what()));
    }
    if (!answer.is_array()) return std::unexpected(unreadable("expected an array of events"));
    std::vector<nostr::Event> events;
    events.reserve(answer.size());
    for (const auto& element : answer) {
        auto event = nostr::from_json(element);
        if (!event) return std::unexpected(unreadable(event.error().message));
        events.push_back(std::move(*event));
    }
    return events;
}

}  // namespace korvel
