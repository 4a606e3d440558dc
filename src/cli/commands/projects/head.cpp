#include "cli/commands/projects/head.h"

#include <functional>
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

// The answer's events handed to `take` one at a time, each read strictly;
// none is kept here.
std::expected<void, CliError> read_projects(const KorvelClient& client,
                                            const nlohmann::json& filter,
                                            const std::function<void(nostr::Event&&)>& take) {
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    return for_each_strict_event(*body, take);
}

}  // namespace

std::expected<std::optional<nostr::Event>, CliError> fetch_project(const KorvelClient& client,
                                                                   std::string_view slug,
                                                                   std::string_view owner_hex) {
    NewestEvent newest;
    auto read = read_projects(client, project_filter(slug, owner_hex),
                              [&newest](nostr::Event&& event) { newest.offer(std::move(event)); });
    if (!read) return std::unexpected(read.error());
    return std::move(newest).take();
}

std::expected<std::optional<nostr::Event>, CliError> fetch_own_project(const KorvelClient& client,
                                                                       std::string_view slug) {
    const HeadKey key{sdk::kKindProject, client.keys().public_key_hex(), std::string(slug)};
    // The shared head rule: right kind, author and "d", id and signature valid.
    HeadPicker picker(key);
    auto read = read_projects(client, project_filter(slug, key.author),
                              [&picker](nostr::Event&& event) { picker.offer(std::move(event)); });
    if (!read) return std::unexpected(read.error());
    return std::move(picker).head();
}

std::expected<void, CliError> submit_project(const KorvelClient& client,
                                             const sdk::UnsignedEvent& event, Output& out) {
    return publish_or_conflict(client, event, kConcurrentChange, out);
}

}  // namespace korvel::cli::projects
