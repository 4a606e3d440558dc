/*
 * Looks up project events on the relay and submits new ones. Both lookups send the same single
 * filter and insist on an answer that reads as events; one returns the newest event found, the
 * other picks the caller's head by key and expands its tags. Submission goes through the shared
 * publish helper, with a conflict message that tells the user to retry.
 */
#include "cli/commands/projects/head.h"

#include <nlohmann/json.hpp>

#include "cli/commands/projects/records.h"
#include "cli/head_update.h"
#include "cli/publish.h"
#include "client/answer.h"
#include "client/client.h"
#include "sdk/kinds.h"

namespace korvel::cli::projects {

namespace {

constexpr std::string_view kConcurrentChange = "project changed concurrently; retry";

// The one filter of a head lookup: {"#d","authors","kinds","limit":1}.
nlohmann::json project_filter(std::string_view slug, std::string_view owner) {
    // NIP-01 filters take lists for "#d", "authors" and "kinds", hence the arrays of one element;
    // "limit" is a plain number.
    return {{"#d", nlohmann::json::array({std::string(slug)})},
            {"authors", nlohmann::json::array({std::string(owner)})},
            {"kinds", nlohmann::json::array({sdk::kKindProject})},
            {"limit", 1}};
}

// The answer of the one filter, read strictly.
std::expected<CheckedAnswer, CliError> read_projects(const KorvelClient& client,
                                                     const nlohmann::json& filter) {
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    auto answer = CheckedAnswer::check_events(std::move(*body));
    // An unreadable answer is an error and not an empty result, so it cannot be mistaken for "no
    // such project".
    if (!answer)
        return std::unexpected(
            CliError::other("failed to parse relay response: " + answer.error()));
    return std::move(*answer);
}

}  // namespace

std::expected<std::optional<nostr::Event>, CliError> fetch_project(const KorvelClient& client,
                                                                   std::string_view slug,
                                                                   std::string_view owner_hex) {
    auto answer = read_projects(client, project_filter(slug, owner_hex));
    if (!answer) return std::unexpected(answer.error());
    return newest_event(answer->root());
}

std::expected<std::optional<nostr::Event>, CliError> fetch_own_project(const KorvelClient& client,
                                                                       std::string_view slug) {
    // The same key supplies the filter's author and the later check, so the query and the pick
    // agree on the owner.
    const HeadKey key{sdk::kKindProject, client.keys().public_key_hex(), std::string(slug)};
    auto answer = read_projects(client, project_filter(slug, key.author));
    if (!answer) return std::unexpected(answer.error());
    // The shared head rule: right kind, author and "d", id and signature valid.
    auto head = pick_head(answer->root(), key);
    // Skipped when no event qualified; the empty optional is then returned as a normal result,
    // which rewrite_head reports as not found.
    if (head) expand_tags(*head);
    return head;
}

std::expected<void, CliError> submit_project(const KorvelClient& client,
                                             const sdk::UnsignedEvent& event, Output& out) {
    return publish_or_conflict(client, event, kConcurrentChange, out);
}

}  // namespace korvel::cli::projects
