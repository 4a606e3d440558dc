// The command groups that are part of this build. A group joins the command
// line by adding its line here (see cli/registry.h); until then its name is
// an unknown command. Order does not matter: help lists the commands in the
// frame's order (tree.cpp).
#include <span>

#include "cli/commands/canvas.h"
#include "cli/commands/channels.h"
#include "cli/commands/dms.h"
#include "cli/commands/feed.h"
#include "cli/commands/messages.h"
#include "cli/commands/moderation.h"
#include "cli/commands/projects/projects.h"
#include "cli/commands/reactions.h"
#include "cli/commands/workflows/workflows.h"
#include "cli/context_link.h"
#include "cli/tree.h"

namespace korvel::cli {

namespace {

constexpr GroupBinding kGroups[] = {
    bind<&register_context_link, &run_context_link>("context-link"),
    bind<&messages::register_messages, &messages::dispatch>("messages"),
    bind<&channels::register_channels, &channels::dispatch>("channels"),
    bind<&canvas::register_canvas, &canvas::dispatch_canvas>("canvas"),
    bind<&reactions::register_reactions, &reactions::dispatch>("reactions"),
    bind<&dms::register_dms, &dms::dispatch>("dms"),
    bind<&feed::register_feed, &feed::dispatch>("feed"),
    bind<&moderation::register_moderation, &moderation::dispatch>("moderation"),
    bind<&workflows::register_workflows, &workflows::dispatch>("workflows"),
    bind<&projects::register_projects, &projects::dispatch>("projects"),
};

}  // namespace

std::span<const GroupBinding> group_bindings() { return kGroups; }

}  // namespace korvel::cli
