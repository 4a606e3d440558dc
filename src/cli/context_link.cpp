/*
 * Builds a link from ids that are already parsed and prints it with its parts as one JSON object.
 * Registration binds the flags to the struct's fields; the runner hands those fields to
 * context_item_link and returns its refusal before anything is printed.
 */
#include "cli/context_link.h"

#include <nlohmann/json.hpp>

#include "cli/links.h"
#include "nostr/json.h"

namespace korvel::cli {

void register_context_link(Registrar<ContextLink>& command) {
    auto& options = command.options();
    options.option("--kind", &ContextLink::kind)
        .help(
            "doc, diagram, media, plan, ticket, task, todo, lesson, preference, runbook, handoff, "
            "event, node, or "
            "decision");
    options.option("--id", &ContextLink::id);
    options.option("--workspace", &ContextLink::workspace);
    options.option("--project", &ContextLink::project);
}

std::expected<void, CliError> run_context_link(const ContextLink& link, OutputFormat, Output& out) {
    auto url = context_item_link(link.kind, link.id, link.workspace, link.project);
    if (!url) return std::unexpected(url.error());
    // This type keeps insertion order, so the keys print as assigned below.
    nlohmann::ordered_json result;
    result["id"] = link.id.to_string();
    result["kind"] = link.kind;
    // Without a project the key stays and holds null, so the object keeps its five keys.
    result["project_id"] =
        link.project ? nlohmann::ordered_json(link.project->to_string()) : nullptr;
    result["url"] = *url;
    result["workspace_id"] = link.workspace.to_string();
    out.line(nostr::json_compact(result));
    return {};
}

}  // namespace korvel::cli
