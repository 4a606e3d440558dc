// The command groups that are part of this build. A group joins the command
// line by adding its line here (see cli/registry.h); until then its name is
// an unknown command. Order does not matter: help lists the commands in the
// frame's order (tree.cpp).
#include <span>

#include "cli/commands/channels.h"
#include "cli/commands/messages.h"
#include "cli/context_link.h"
#include "cli/tree.h"

namespace korvel::cli {

namespace {

constexpr GroupBinding kGroups[] = {
    bind<&register_context_link, &run_context_link>("context-link"),
    bind<&messages::register_messages, &messages::dispatch>("messages"),
    bind<&channels::register_channels, &channels::dispatch>("channels"),
};

}  // namespace

std::span<const GroupBinding> group_bindings() { return kGroups; }

}  // namespace korvel::cli
