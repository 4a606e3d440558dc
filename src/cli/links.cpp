#include "cli/links.h"

#include <array>

namespace korvel::cli {

namespace {

// The size must follow the list: one entry more than 14 does not compile, and one fewer leaves an
// empty view that an empty kind would match.
constexpr std::array<std::string_view, 14> kContextItemKinds = {
    "doc",    "diagram",    "media",   "plan",    "ticket", "task", "todo",
    "lesson", "preference", "runbook", "handoff", "event",  "node", "decision",
};

// `head` has to end in "id=", since `a` is added straight after it.
std::string join(std::string_view head, std::string_view a, std::string_view b,
                 std::string_view c) {
    std::string link(head);
    link += a;
    link += "&owner=";
    link += b;
    link += "&d=";
    link += c;
    return link;
}

}  // namespace

std::string issue_link(std::string_view id, std::string_view owner, std::string_view d) {
    return join("korvel://issue?id=", id, owner, d);
}

std::string pull_request_link(std::string_view id, std::string_view owner, std::string_view d) {
    return join("korvel://pr?id=", id, owner, d);
}

std::string repo_link(std::string_view owner, std::string_view d) {
    std::string link = "korvel://repo?owner=";
    link += owner;
    link += "&d=";
    link += d;
    return link;
}

bool is_context_item_kind(std::string_view kind) {
    for (auto known : kContextItemKinds) {
        if (known == kind) return true;
    }
    return false;
}

std::expected<std::string, CliError> context_item_link(std::string_view kind, const sdk::Uuid& id,
                                                       const sdk::Uuid& workspace,
                                                       const std::optional<sdk::Uuid>& project) {
    // Refused before any text is built, so the kind in a link is one from the table.
    if (!is_context_item_kind(kind))
        return std::unexpected(CliError::user("Unsupported context item kind"));
    std::string link = "korvel://context?kind=";
    link += kind;
    link += "&id=" + id.to_string();
    link += "&workspace=" + workspace.to_string();
    // Without a project the parameter is left out, not written empty.
    if (project) link += "&project=" + project->to_string();
    return link;
}

}  // namespace korvel::cli
