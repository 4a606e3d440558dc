#include "cli/commands/projects/head.h"

#include <nlohmann/json.hpp>

#include "cli/commands/projects/records.h"
#include "cli/head_update.h"
#include "cli/publish.h"
#include "client/client.h"
#include "client/event_list.h"
#include "sdk/kinds.h"

namespace korvel::cli::projects {

namespace {

constexpr std::string_view kConcurrentChange = "project changed concurrently; retry";

// The one filter of a head lookup: {"#d","authors","kinds","limit":1}.
nlohmann::json project_filter(std::string_view slug, std::string_view owner) {
    return {{"#d", nlohmann::json::array({std::string(slug)})},
            {"authors", nlohmann::json::array({std::string(owner)})},
            {"kinds", nlohmann::json::array({sdk::kKindProject})},
            {"limit", 1}};
}

std::expected<std::vector<nostr::Event>, CliError> query_projects(const KorvelClient& client,
                                                                  const nlohmann::json& filter) {
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    return parse_events(*body);
}

}  // namespace

std::expected<std::optional<nostr::Event>, CliError> fetch_project(const KorvelClient& client,
                                                                   std::string_view slug,
                                                                   std::string_view owner_hex) {
    auto events = query_projects(client, project_filter(slug, owner_hex));
    if (!events) return std::unexpected(events.error());
    return newest_event(std::move(*events));
}

std::expected<std::optional<nostr::Event>, CliError> fetch_own_project(const KorvelClient& client,
                                                                       std::string_view slug) {
    const HeadKey key{sdk::kKindProject, client.keys().public_key_hex(), std::string(slug)};
    auto events = query_projects(client, project_filter(slug, key.author));
    if (!events) return std::unexpected(events.error());
    // The shared head rule: right kind, author and "d", id and signature valid.
    std::vector<nlohmann::json> values;
    values.reserve(events->size());
    for (const auto& event : *events) values.push_back(nostr::to_json_value(event));
    return pick_head(values, key);
}

std::expected<void, CliError> submit_project(const KorvelClient& client,
                                             const sdk::UnsignedEvent& event, Output& out) {
    return publish_or_conflict(client, event, kConcurrentChange, out);
}

}  // namespace korvel::cli::projects
