// The table of top-level commands, in the order of help. A group joins the
// command line by filling its row's binding (see cli/registry.h); a row
// without one is not part of the command line yet.
#include <span>

#include "cli/commands/agents/agents.h"
#include "cli/commands/canvas.h"
#include "cli/commands/channels/channels.h"
#include "cli/commands/context_link.h"
#include "cli/commands/dms.h"
#include "cli/commands/emoji/emoji.h"
#include "cli/commands/feed.h"
#include "cli/commands/git/issues.h"
#include "cli/commands/git/patches.h"
#include "cli/commands/git/pr.h"
#include "cli/commands/integrations/integrations.h"
#include "cli/commands/media/media.h"
#include "cli/commands/mem/mem.h"
#include "cli/commands/messages/messages.h"
#include "cli/commands/moderation.h"
#include "cli/commands/notes/notes.h"
#include "cli/commands/pack.h"
#include "cli/commands/projects/projects.h"
#include "cli/commands/reactions.h"
#include "cli/commands/repos/repos.h"
#include "cli/commands/social/social.h"
#include "cli/commands/users/users.h"
#include "cli/commands/workflows/workflows.h"
#include "cli/tree.h"

namespace korvel::cli {

namespace {

constexpr GroupRow kGroups[] = {
    {"integrations",
     "Read authorized integrations through the running Korvel desktop agent session",
     &integrations::register_integrations},
    {"context-link",
     "Build an in-app context item link from verified record IDs (local; no relay auth)",
     &context_link::register_context_link},
    {"agents", "Draft owner-reviewed agent creation and updates", &agents::register_agents},
    {"messages", "Send, read, search, and manage messages", &messages::register_messages},
    {"channels", "Create, configure, and manage channels", &channels::register_channels},
    {"canvas", "Get and set channel canvas documents", &canvas::register_canvas},
    {"reactions", "Add, remove, and list emoji reactions", &reactions::register_reactions},
    {"emoji", "Manage your custom emoji set (workspace palette is the union of all members' sets)",
     &emoji::register_emoji},
    {"dms", "List, open, and manage direct messages", &dms::register_dms},
    {"users", "Look up users and manage profiles and presence", &users::register_users},
    {"workflows", "Create, trigger, and manage workflows", &workflows::register_workflows},
    {"feed", "Read the activity feed", &feed::register_feed},
    {"social", "Publish notes and manage the social graph (NIP-01/02)", &social::register_social},
    {"notes", "Publish and edit long-form NIP-23 notes \u2014 team knowledge base",
     &notes::register_notes},
    {"repos", "Announce and discover git repositories (NIP-34)", &repos::register_repos},
    {"projects", "Create and manage multi-repo projects (NIP-MP)", &projects::register_projects},
    {"patches", "Send, get, list, and set status on git patches (NIP-34)",
     &patches::register_patches},
    {"issues", "Create, get, list, and set status on git issues (NIP-34)",
     &issues::register_issues},
    {"pr", "Open, update, list, and set status on git pull requests (NIP-34)",
     &pr::register_pr},
    {"media", "Upload and download relay Blossom media", &media::register_media},
    {"upload", "Upload files to the relay's Blossom store", &media::register_upload},
    {"mem", "Agent engram management \u2014 persistent memory per NIP-AE", &mem::register_mem},
    {"pack", "Persona pack operations (local, no relay connection needed)",
     &pack::register_pack},
    {"moderation", "Community moderation \u2014 reports queue, bans, timeouts, audit trail",
     &moderation::register_moderation},
};

}  // namespace

// Hands out a view of the table, not a copy. The array has static storage duration, so the span
// and the rows behind it stay valid for the whole run and a caller may keep them. It is also
// initialised at compile time, so code that runs during static initialisation can already read it.
// The elements are const: callers can walk the rows but not change them.
std::span<const GroupRow> group_table() {
    // The span takes its length from the array's type, so adding a row needs no count to be
    // changed.
    return kGroups;
}

}  // namespace korvel::cli
