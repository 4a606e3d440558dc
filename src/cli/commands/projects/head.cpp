#include "cli/commands/projects/head.h"

#include <nlohmann/json.hpp>

#include "cli/commands/projects/records.h"
#include "cli/commands/write_common.h"
#include "cli/write_answer.h"
#include "client/client.h"
#include "sdk/project.h"

namespace korvel::cli::projects {

namespace {

constexpr std::string_view kConcurrentChange = "project changed concurrently; retry";

std::expected<std::vector<nostr::Event>, CliError> query_heads(const KorvelClient& client,
                                                               std::string_view slug,
                                                               std::string_view owner_hex) {
    nlohmann::json filter = {{"#d", nlohmann::json::array({std::string(slug)})},
                             {"authors", nlohmann::json::array({std::string(owner_hex)})},
                             {"kinds", nlohmann::json::array({sdk::kKindProject})},
                             {"limit", 1}};
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    return parse_events(*body);
}

}  // namespace

std::expected<std::optional<nostr::Event>, CliError> fetch_project(const KorvelClient& client,
                                                                   std::string_view slug,
                                                                   std::string_view owner_hex) {
    auto events = query_heads(client, slug, owner_hex);
    if (!events) return std::unexpected(events.error());
    return newest_event(std::move(*events));
}

std::expected<std::optional<nostr::Event>, CliError> fetch_own_project(const KorvelClient& client,
                                                                       std::string_view slug) {
    const std::string own = client.keys().public_key_hex();
    auto events = query_heads(client, slug, own);
    if (!events) return std::unexpected(events.error());
    return newest_event(own_project_events(std::move(*events), own, slug));
}

std::expected<void, CliError> submit_project(const KorvelClient& client,
                                             const sdk::UnsignedEvent& event, Output& out) {
    auto answer = sign_and_submit(client, event);
    if (!answer) return std::unexpected(answer.error());
    auto reply = parse_write_response(*answer, kConcurrentChange);
    if (!reply) return std::unexpected(reply.error());
    out.line(*reply);
    return {};
}

}  // namespace korvel::cli::projects
