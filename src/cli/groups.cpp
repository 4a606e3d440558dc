// The table of top-level commands, in the order of help. A group joins the
// command line by filling its row's binding (see cli/registry.h); a row
// without one is not part of the command line yet.
#include <span>

#include "cli/commands/canvas.h"
#include "cli/commands/channels/channels.h"
#include "cli/commands/context_link.h"
#include "cli/commands/dms.h"
#include "cli/commands/feed.h"
#include "cli/commands/media/media.h"
#include "cli/commands/messages/messages.h"
#include "cli/commands/moderation.h"
#include "cli/commands/reactions.h"
#include "cli/tree.h"

namespace korvel::cli {

namespace {

constexpr GroupRow kGroups[] = {
    {"integrations",
     "Read authorized integrations through the running Korvel desktop agent session", nullptr},
    {"context-link",
     "Build an in-app context item link from verified record IDs (local; no relay auth)",
     &context_link::register_context_link},
    {"agents", "Draft owner-reviewed agent creation and updates", nullptr},
    {"messages", "Send, read, search, and manage messages", &messages::register_messages},
    {"channels", "Create, configure, and manage channels", &channels::register_channels},
    {"canvas", "Get and set channel canvas documents", &canvas::register_canvas},
    {"reactions", "Add, remove, and list emoji reactions", &reactions::register_reactions},
    {"emoji", "Manage your custom emoji set (workspace palette is the union of all members' sets)",
     nullptr},
    {"dms", "List, open, and manage direct messages", &dms::register_dms},
    {"users", "Look up users and manage profiles and presence", nullptr},
    {"workflows", "Create, trigger, and manage workflows", nullptr},
    {"feed", "Read the activity feed", &feed::register_feed},
    {"social", "Publish notes and manage the social graph (NIP-01/02)", nullptr},
    {"notes", "Publish and edit long-form NIP-23 notes \u2014 team knowledge base", nullptr},
    {"repos", "Announce and discover git repositories (NIP-34)", nullptr},
    {"projects", "Create and manage multi-repo projects (NIP-MP)", nullptr},
    {"patches", "Send, get, list, and set status on git patches (NIP-34)", nullptr},
    {"issues", "Create, get, list, and set status on git issues (NIP-34)", nullptr},
    {"pr", "Open, update, list, and set status on git pull requests (NIP-34)", nullptr},
    {"media", "Upload and download relay Blossom media", &media::register_media},
    {"upload", "Upload files to the relay's Blossom store", &media::register_upload},
    {"mem", "Agent engram management \u2014 persistent memory per NIP-AE", nullptr},
    {"pack", "Persona pack operations (local, no relay connection needed)", nullptr},
    {"moderation", "Community moderation \u2014 reports queue, bans, timeouts, audit trail",
     &moderation::register_moderation},
};

}  // namespace

std::span<const GroupRow> group_table() {
    return kGroups;
}

}  // namespace korvel::cli
