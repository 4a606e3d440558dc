#include "cli/head_update.h"

#include "cli/publish.h"
#include "client/client.h"
#include "client/event_readers.h"
#include "sdk/checks.h"

namespace korvel::cli {

namespace {

// The value of the event's first "d" tag, if it has one.
std::optional<std::string> first_d(const nostr::Event& event) {
    for (const auto& tag : event.tags) {
        if (!tag.empty() && tag[0] == "d") {
            if (tag.size() < 2) return std::nullopt;
            return tag[1];
        }
    }
    return std::nullopt;
}

bool matches(const nostr::Event& event, const HeadKey& key) {
    return event.kind == key.kind && event.pubkey == sdk::lower_ascii(key.author) &&
           first_d(event) == key.d;
}

bool newer(const nostr::Event& a, const nostr::Event& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.id < b.id;
}

}  // namespace

nlohmann::json head_filter(const HeadKey& key) {
    return {{"#d", nlohmann::json::array({key.d})},
            {"authors", nlohmann::json::array({sdk::lower_ascii(key.author)})},
            {"kinds", nlohmann::json::array({key.kind})}};
}

std::optional<nostr::Event> pick_head(const std::vector<nlohmann::json>& events,
                                      const HeadKey& key) {
    std::optional<nostr::Event> head;
    for (const auto& value : events) {
        auto event = nostr::from_json(value);
        if (!event || !matches(*event, key) || !nostr::verify_event(*event)) continue;
        if (!head || newer(*event, *head)) head = std::move(*event);
    }
    return head;
}

std::expected<std::optional<nostr::Event>, CliError> fetch_head(const KorvelClient& client,
                                                                const HeadKey& key) {
    return fetch_head(client, key, head_filter(key));
}

std::expected<std::optional<nostr::Event>, CliError> fetch_head(const KorvelClient& client,
                                                                const HeadKey& key,
                                                                const nlohmann::json& filter) {
    auto events = client.query_events({filter});
    if (!events) return std::unexpected(events.error());
    return pick_head(*events, key);
}

std::uint64_t next_created_at(const nostr::Event& head, std::uint64_t now) {
    return now > head.created_at ? now : head.created_at + 1;
}

std::expected<void, CliError> update_head(const KorvelClient& client, const HeadKey& key,
                                          const HeadRebuild& rebuild,
                                          std::string_view conflict_text, Output& out) {
    return update_head(client, key, head_filter(key), rebuild, conflict_text, out);
}

std::expected<void, CliError> update_head(const KorvelClient& client, const HeadKey& key,
                                          const nlohmann::json& filter, const HeadRebuild& rebuild,
                                          std::string_view conflict_text, Output& out) {
    auto head = fetch_head(client, key, filter);
    if (!head) return std::unexpected(head.error());
    auto event = rebuild(*head);
    if (!event) return std::unexpected(event.error());
    return publish_or_conflict(client, *event, conflict_text, out);
}

}  // namespace korvel::cli
