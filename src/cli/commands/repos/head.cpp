#include "cli/commands/repos/head.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/commands/repos/announcement.h"
#include "cli/identifiers.h"
#include "cli/publish.h"
#include "client/client.h"
#include "client/event_list.h"
#include "sdk/checks.h"
#include "sdk/kinds.h"

namespace korvel::cli::repos {

std::optional<nostr::Event> choose_head(std::vector<nostr::Event> events,
                                        std::string_view own_pubkey, std::string_view repo_id) {
    // A relay (or anyone on a plain-http path) must not get the user to sign
    // clone URLs, bindings or rules it made up: only the user's own, intact
    // announcements of this repository are candidates.
    std::erase_if(events, [&](const nostr::Event& event) {
        return event.kind != sdk::kKindRepoAnnouncement || event.pubkey != own_pubkey ||
               repo_id_of(event.tags) != repo_id || !nostr::verify_event(event);
    });
    if (events.empty()) return std::nullopt;
    std::stable_sort(
        events.begin(), events.end(),
        [](const nostr::Event& a, const nostr::Event& b) { return a.created_at > b.created_at; });
    return std::move(events.front());
}

std::expected<nostr::Event, CliError> current_repo(const KorvelClient& client,
                                                   const std::string& repo_id) {
    if (auto valid = validate_repo_id(repo_id); !valid) return std::unexpected(valid.error());
    const std::string own = client.keys().public_key_hex();
    const nlohmann::json filter = {{"#d", nlohmann::json::array({repo_id})},
                                   {"authors", nlohmann::json::array({own})},
                                   {"kinds", nlohmann::json::array({sdk::kKindRepoAnnouncement})},
                                   {"limit", 1}};
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    auto events = parse_events(*body);
    if (!events) return std::unexpected(events.error());
    auto head = choose_head(std::move(*events), own, repo_id);
    if (!head) {
        return std::unexpected(CliError::not_found("repository " + sdk::quoted(repo_id) +
                                                   " was not found for the current identity"));
    }
    return std::move(*head);
}

std::expected<void, CliError> submit_repo_update(const KorvelClient& client,
                                                 const sdk::UnsignedEvent& event, Output& out) {
    return publish_or_conflict(client, event, kConflictText, out);
}

}  // namespace korvel::cli::repos
