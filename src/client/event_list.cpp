/*
 * Reads a relay's answer as a JSON array of events under a memory ceiling. for_each_strict_event
 * converts the array's elements one at a time and hands them to a callback; parse_events uses it
 * to collect them while keeping its own tally of their size. The callback may already have
 * received events when a later element proves bad, so what it gathered counts only once the call
 * has succeeded.
 */
#include "client/event_list.h"

#include <optional>
#include <string>

#include "client/event_readers.h"
#include "nostr/json.h"

namespace korvel {

namespace {

CliError unreadable(std::string_view reason) {
    return CliError::other("failed to parse relay response: " + std::string(reason));
}

std::size_t string_bytes(const std::string& text) {
    return sizeof(std::string) + nostr::tree_text_bytes(text.size());
}

}  // namespace

std::expected<void, CliError> for_each_strict_event(
    std::string_view body, const std::function<void(nostr::Event&&)>& take) {
    std::optional<CliError> refused;  // the first element that is no event
    auto top = nostr::parse_json_elements(body,
                                          [&](nlohmann::json& element) {
                                              // After the first bad element the rest are passed
                                              // over, so take sees only the events before it. A
                                              // parse error still takes precedence, since refused
                                              // is looked at last.
                                              if (refused) return;
                                              auto event = nostr::from_json(element);
                                              if (!event) {
                                                  refused = unreadable(event.error().message);
                                                  return;
                                              }
                                              take(std::move(*event));
                                          },
                                          {answer_hold_bytes(body.size()), SIZE_MAX});
    // Oversized answers and malformed JSON arrive through the same error value; over_budget tells
    // them apart.
    if (!top && top.error().over_budget) return std::unexpected(answer_too_large(top.error().text));
    if (!top) return std::unexpected(unreadable(top.error().text));
    if (*top != nlohmann::json::value_t::array)
        return std::unexpected(unreadable("expected an array of events"));
    if (refused) return std::unexpected(*refused);
    return {};
}

std::expected<std::vector<nostr::Event>, CliError> parse_events(std::string_view body) {
    std::vector<nostr::Event> events;
    const std::size_t hold = answer_hold_bytes(body.size());
    std::size_t held = 0;
    auto read = for_each_strict_event(body, [&](nostr::Event&& event) {
        // The event that crosses the limit is still stored and later ones are dropped: with a hold
        // of 1000 and events of 600 bytes, the second brings held to 1200 and the third is
        // ignored. held then stays above hold, which the check after the read relies on.
        if (held > hold) return;
        held += event_bytes(event);
        events.push_back(std::move(event));
    });
    if (!read) return std::unexpected(read.error());
    if (held > hold) {
        return std::unexpected(answer_too_large("the events would take more than " +
                                                std::to_string(hold) + " bytes in memory"));
    }
    return events;
}

void NewestEvent::offer(nostr::Event&& event) {
    // Strictly greater, so among events with the same created_at the first one offered stays.
    if (!newest_ || event.created_at > newest_->created_at) newest_ = std::move(event);
}

std::size_t event_bytes(const nostr::Event& event) {
    std::size_t bytes = sizeof(nostr::Event) + string_bytes(event.id) + string_bytes(event.pubkey) +
                        string_bytes(event.content) + string_bytes(event.sig);
    for (const auto& tag : event.tags) {
        bytes += sizeof(nostr::Tag);
        for (const auto& value : tag) bytes += string_bytes(value);
    }
    return bytes;
}

}  // namespace korvel
