// The `context-link` command: prints an in-app link to a context item. It
// needs no key and no relay.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cli/registry.h"
#include "client/error.h"
#include "sdk/uuid.h"

namespace korvel::cli::context_link {

struct LinkOptions {
    std::string kind;
    sdk::Uuid id;
    sdk::Uuid workspace;
    std::optional<sdk::Uuid> project;
};

void register_context_link(Group& group);

// Prints {"id","kind","project_id","url","workspace_id"} on one line.
std::expected<void, CliError> run_link(const LinkOptions& link, const RunContext& ctx);

}  // namespace korvel::cli::context_link
