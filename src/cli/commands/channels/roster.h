// Resolution of a channel template's agent roster: teams expanded into
// personas, each persona matched to the one live managed agent of the owner
// that serves it, archived identities left out.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/channels/agent_records.h"
#include "cli/commands/channels/templates.h"
#include "client/error.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli {
class Output;
}

namespace korvel::cli::channels {

struct SkippedSlug {
    std::string persona_id;
    std::string reason;

    friend bool operator==(const SkippedSlug&, const SkippedSlug&) = default;
};

struct ArchivedExclusion {
    std::string persona_id;
    std::string pubkey;

    friend bool operator==(const ArchivedExclusion&, const ArchivedExclusion&) = default;
};

struct RosterResolution {
    std::vector<ResolvedAgent> members;
    std::vector<SkippedSlug> skipped;
    std::vector<ArchivedExclusion> archived_excluded;
    std::optional<std::string> warning;
};

using ArchivedOutcome = std::expected<std::vector<std::string>, CliError>;

// The relay reads a resolution makes, one at a time and in this order: team
// lookups, the managed-agent scan, the archived-identities snapshot.
struct RosterReads {
    std::function<std::expected<std::vector<std::string>, CliError>(std::string_view team_id)>
        team_personas;
    std::function<std::expected<std::vector<ResolvedAgent>, CliError>(const std::set<std::string>&)>
        scan_agents;
    std::function<ArchivedOutcome()> archived;
};

// Pure final step: archive filtering, one live agent per persona, the
// skipped list. A failed archive read writes the warning line to `warnings`.
std::expected<RosterResolution, CliError> finalize_roster_resolution(
    const std::vector<std::string>& requested, std::vector<ResolvedAgent> found,
    ArchivedOutcome archived, std::ostream& warnings);

std::expected<RosterResolution, CliError> resolve_roster(const TemplateAgentRoster& roster,
                                                         const RosterReads& reads,
                                                         std::ostream& warnings);

// The resolution against the relay for `owner`; the warning line goes to
// the output's standard error.
std::expected<RosterResolution, CliError> build_roster_resolution(KorvelClient& client,
                                                                  std::string_view owner,
                                                                  const TemplateAgentRoster& roster,
                                                                  Output& out);

}  // namespace korvel::cli::channels
