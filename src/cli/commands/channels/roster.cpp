/*
 * Works out which agents a template's roster puts into a channel. build_roster_resolution binds
 * the relay reads to a client and an owner, resolve_roster makes them and collects the wanted
 * personas, and finalize_roster_resolution decides without touching the relay. A persona ends as
 * one member, as a skipped entry with its reason, or as an error that stops the whole resolution.
 * A failed team lookup or agent scan is also an error, but a failed archive read only adds a
 * warning.
 */
#include "cli/commands/channels/roster.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/commands/channels/archived.h"
#include "cli/output.h"
#include "client/client.h"
#include "nostr/json.h"

namespace korvel::cli::channels {

namespace {

void append_unique(std::vector<std::string>& list, const std::string& persona) {
    if (std::find(list.begin(), list.end(), persona) == list.end()) list.push_back(persona);
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::expected<RosterResolution, CliError> finalize_roster_resolution(
    const std::vector<std::string>& requested, std::vector<ResolvedAgent> found,
    ArchivedOutcome archived, std::ostream& warnings) {
    RosterResolution result;
    std::vector<std::string> archived_keys;
    if (archived) {
        archived_keys = std::move(*archived);
    } else {
        // With no snapshot archived_keys stays empty, so the agents found all count as live. The
        // warning is kept in the result for the report as well as written out here.
        result.warning =
            "archived-identities snapshot untrusted, proceeding without archive filtering: " +
            archived.error().text();
        nlohmann::json line = {{"warning", *result.warning}};
        warnings << nostr::json_compact(line) << '\n' << std::flush;
    }

    std::vector<ResolvedAgent> live;
    for (auto& agent : found) {
        if (contains(archived_keys, agent.pubkey)) {
            result.archived_excluded.push_back({agent.persona_id, agent.pubkey});
        } else {
            live.push_back(std::move(agent));
        }
    }

    std::vector<std::string> unresolved;
    for (const auto& persona : requested) {
        std::vector<const ResolvedAgent*> instances;
        // The pointers stay valid because `live` is no longer changed from here on.
        for (const auto& agent : live) {
            if (agent.persona_id == persona) instances.push_back(&agent);
        }
        if (instances.size() == 1) {
            result.members.push_back(*instances.front());
        } else if (instances.empty()) {
            unresolved.push_back(persona);
        } else {
            // Two live agents for one persona leave no rule for choosing, so the command stops and
            // lists their keys. An archived agent does not count: with k1 archived and k2 live, k2
            // becomes the member and k1 goes to archived_excluded.
            std::string keys;
            for (std::size_t i = 0; i < instances.size(); ++i) {
                if (i > 0) keys += ", ";
                keys += instances[i]->pubkey;
            }
            std::string message =
                "persona '" + persona + "' has " + std::to_string(instances.size()) +
                " live instances for this owner (" + keys +
                "); pass a template with a single instance per persona, or resolve the duplicate in Korvel before creating the channel";
            if (result.warning) message += " (warning: " + *result.warning + ")";
            return std::unexpected(CliError::user(std::move(message)));
        }
    }

    for (const auto& persona : unresolved) {
        // A persona gets here with no live agent; one entry for it among the exclusions shows that
        // it did have agents, all of them archived.
        const bool archived_only =
            std::any_of(result.archived_excluded.begin(), result.archived_excluded.end(),
                        [&](const ArchivedExclusion& e) { return e.persona_id == persona; });
        result.skipped.push_back(
            {persona, archived_only ? "all instances archived" : "no live instances"});
    }
    return result;
}

std::expected<RosterResolution, CliError> resolve_roster(const TemplateAgentRoster& roster,
                                                         const RosterReads& reads,
                                                         std::ostream& warnings) {
    // Keeps first-seen order, which members and skipped entries follow later. Personas a and b
    // with a team of b and c give a, b, c; a repeated persona would otherwise become a member
    // twice.
    std::vector<std::string> requested;
    for (const auto& entry : roster.personas) append_unique(requested, entry.persona_id);
    for (const auto& entry : roster.teams) {
        auto personas = reads.team_personas(entry.team_id);
        if (!personas) return std::unexpected(personas.error());
        for (const auto& persona : *personas) append_unique(requested, persona);
    }
    // An empty roster needs neither the agent scan nor the archive snapshot, and so gives no
    // warning either.
    if (requested.empty()) return RosterResolution{};

    const std::set<std::string> wanted(requested.begin(), requested.end());
    auto found = reads.scan_agents(wanted);
    if (!found) return std::unexpected(found.error());
    return finalize_roster_resolution(requested, std::move(*found), reads.archived(), warnings);
}

std::expected<RosterResolution, CliError> build_roster_resolution(KorvelClient& client,
                                                                  std::string_view owner,
                                                                  const TemplateAgentRoster& roster,
                                                                  Output& out) {
    const RosterReads reads{
        [&](std::string_view team_id) { return lookup_team_personas(client, owner, team_id); },
        [&](const std::set<std::string>& wanted) {
            return scan_managed_agents_by_owner(client, owner, wanted);
        },
        [&]() { return agents::fetch_archived_snapshot(client); },
    };
    std::ostringstream warnings;
    auto result = resolve_roster(roster, reads, warnings);
    // Sent before the result is looked at, so the warning also appears when the resolution fails.
    if (!warnings.str().empty()) out.notice(warnings.str());
    return result;
}

}  // namespace korvel::cli::channels
