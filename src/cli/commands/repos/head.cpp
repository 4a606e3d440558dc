#include "cli/commands/repos/head.h"

#include <nlohmann/json.hpp>

#include "cli/commands/repos/announcement.h"
#include "cli/identifiers.h"
#include "cli/publish.h"
#include "client/client.h"
#include "client/event_list.h"
#include "sdk/checks.h"
#include "sdk/kinds.h"

namespace korvel::cli::repos {

namespace {

// A relay (or anyone on a plain-http path) must not get the user to sign
// clone URLs, bindings or rules it made up: only the user's own, intact
// announcements of this repository are candidates.
bool own_announcement(const nostr::Event& event, std::string_view own_pubkey,
                      std::string_view repo_id) {
    return event.kind == sdk::kKindRepoAnnouncement && event.pubkey == own_pubkey &&
           repo_id_of(event.tags) == repo_id && nostr::verify_event(event);
}

}  // namespace

std::optional<nostr::Event> choose_head(std::vector<nostr::Event> events,
                                        std::string_view own_pubkey, std::string_view repo_id) {
    NewestEvent newest;
    for (auto& event : events) {
        if (own_announcement(event, own_pubkey, repo_id)) newest.offer(std::move(event));
    }
    return std::move(newest).take();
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
    // Each announcement is read alone; only the newest candidate is kept.
    NewestEvent newest;
    auto read = for_each_strict_event(*body, [&](nostr::Event&& event) {
        if (own_announcement(event, own, repo_id)) newest.offer(std::move(event));
    });
    if (!read) return std::unexpected(read.error());
    auto head = std::move(newest).take();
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
