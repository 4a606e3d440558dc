// The context-link command: prints an in-app link to a context item. It
// needs no key and no relay.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"
#include "sdk/uuid.h"

namespace korvel::cli {

struct ContextLink {
    std::string kind;
    sdk::Uuid id;
    sdk::Uuid workspace;
    std::optional<sdk::Uuid> project;
};

void register_context_link(Registrar<ContextLink>& command);

// Prints {"id","kind","project_id","url","workspace_id"} on one line.
std::expected<void, CliError> run_context_link(const ContextLink& link, OutputFormat format,
                                               Output& out);

}  // namespace korvel::cli
