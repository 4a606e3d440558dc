/*
 * Builds the in-app link of one context item and prints it, together with the values it was made
 * from, as a single line of compact JSON.
 */
#include "cli/commands/context_link.h"

#include <nlohmann/json.hpp>

#include "cli/links.h"
#include "cli/output.h"
#include "nostr/json.h"

namespace korvel::cli::context_link {

void register_context_link(Group& group) {
    auto& link = group.command<LinkOptions>(&run_link);
    link.option("--kind", &LinkOptions::kind)
        .help(
            "doc, diagram, media, plan, ticket, task, todo, lesson, preference, runbook, handoff, event, node, or decision");
    link.option("--id", &LinkOptions::id);
    link.option("--workspace", &LinkOptions::workspace);
    link.option("--project", &LinkOptions::project);
}

std::expected<void, CliError> run_link(const LinkOptions& link, const RunContext& ctx) {
    auto url = context_item_link(link.kind, link.id, link.workspace, link.project);
    if (!url) return std::unexpected(url.error());
    // The ordered type prints keys in the order they are assigned, here alphabetical, so a new key
    // belongs at its sorted place.
    nlohmann::ordered_json result;
    result["id"] = link.id.to_string();
    result["kind"] = link.kind;
    // Without a project the key stays, as null.
    result["project_id"] =
        link.project ? nlohmann::ordered_json(link.project->to_string()) : nullptr;
    result["url"] = *url;
    result["workspace_id"] = link.workspace.to_string();
    ctx.out.line(nostr::json_compact(result));
    return {};
}

}  // namespace korvel::cli::context_link
