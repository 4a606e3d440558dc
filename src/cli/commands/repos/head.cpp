/*
 * Looks up the caller's current announcement of a repository and submits its successor. The lookup
 * validates the id, queries under the caller's own key, checks the answer's form and then filters,
 * sorts and verifies the events until one qualifies as head. The caller rebuilds that head and
 * passes the result to the submit step, which supplies the conflict text for a lost race.
 */
#include "cli/commands/repos/head.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/commands/repos/announcement.h"
#include "cli/head_update.h"
#include "cli/identifiers.h"
#include "cli/publish.h"
#include "client/answer.h"
#include "client/client.h"
#include "sdk/checks.h"
#include "sdk/kinds.h"

namespace korvel::cli::repos {

std::optional<nostr::Event> choose_head(nostr::JsonValue answer, std::string_view own_pubkey,
                                        std::string_view repo_id) {
    // A relay (or anyone on a plain-http path) must not get the user to
    // sign clone URLs, bindings or rules it made up: only the user's own,
    // intact announcements of this repository are candidates.
    struct Candidate {
        std::uint64_t created_at;
        nostr::JsonValue event;
    };
    std::vector<Candidate> candidates;
    std::string scratch;
    each_event(answer, [&](nostr::JsonValue event) {
        const EventFields fields = read_event_fields(event);
        if (fields.kind.as_unsigned() != sdk::kKindRepoAnnouncement ||
            fields.pubkey.string(scratch) != own_pubkey)
            return;
        // The repository id: the first "d" tag that has a value.
        std::optional<std::string> id;
        // Returning true moves on to the next tag, false ends the walk. With ["d"], ["d","tools"],
        // ["d","x"] the id is "tools", the same choice repo_id_of makes on the finished event.
        each_tag(fields.tags, [&id](const EventTag& tag) {
            if (!tag.named("d") || tag.size < 2) return true;
            id = tag.string(1);
            return false;
        });
        // An empty optional equals no string, so an event without a usable "d" tag drops out here
        // as well.
        if (id != repo_id) return;
        candidates.push_back({unsigned_or_zero(fields.created_at), event});
    });
    // Stability settles ties: with times 5, 9, 9 the first 9 in the answer is tried first, then
    // the second, then the 5.
    std::ranges::stable_sort(candidates, std::ranges::greater{}, &Candidate::created_at);
    for (const Candidate& candidate : candidates) {
        // A candidate that fails verification is passed over and the next one tried, so one bad
        // event doesn't end the search.
        if (auto head = verified_event(candidate.event)) {
            expand_tags(*head);
            return head;
        }
    }
    return std::nullopt;
}

std::expected<nostr::Event, CliError> current_repo(const KorvelClient& client,
                                                   const std::string& repo_id) {
    if (auto valid = validate_repo_id(repo_id); !valid) return std::unexpected(valid.error());
    const std::string own = client.keys().public_key_hex();
    // The limit asks for a single event, but choose_head doesn't rely on it and copes with an
    // answer that holds more.
    const nlohmann::json filter = {{"#d", nlohmann::json::array({repo_id})},
                                   {"authors", nlohmann::json::array({own})},
                                   {"kinds", nlohmann::json::array({sdk::kKindRepoAnnouncement})},
                                   {"limit", 1}};
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    auto answer = CheckedAnswer::check_events(std::move(*body));
    if (!answer)
        return std::unexpected(
            CliError::other("failed to parse relay response: " + answer.error()));
    // The choice is made while answer is still in scope, since root() is a value taken from it.
    auto head = choose_head(answer->root(), own, repo_id);
    // This also covers an answer whose events were all turned down, not just an empty one.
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
