// Managed-agent (kind 30177) and agent-team (kind 30176) records as the
// channel template roster reads them. The program never builds these kinds.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "nostr/json_walk.h"
#include "sdk/kinds.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::channels {

inline constexpr sdk::EventKind kAgentTeamKind = sdk::kKindAgentTeam;
inline constexpr sdk::EventKind kManagedAgentKind = sdk::kKindManagedAgent;

// A managed agent found for a persona: its persona and its public key as its
// record publishes it.
struct ResolvedAgent {
    std::string persona_id;
    std::string pubkey;

    friend bool operator==(const ResolvedAgent&, const ResolvedAgent&) = default;
};

// The value of the first "d" tag when it is a non-empty text; later "d" tags
// are never looked at.
std::optional<std::string> event_d_value(nostr::JsonValue event);

// The persona of a managed agent's content: nullopt when the content is
// unreadable (not a JSON object, persona_id neither text nor null, or
// persona_id twice); an empty inner value when it serves no persona.
std::optional<std::optional<std::string>> managed_agent_persona(std::string_view content);

// True when the event is of `kind` and authored by `owner` (hex, either case).
bool is_owned_record(nostr::JsonValue event, std::uint32_t kind, std::string_view owner);

nlohmann::json team_lookup_filter(std::string_view owner, std::string_view team_id);
nlohmann::json managed_agents_filter(std::string_view owner);

// The persona ids of the first agent team of `owner` in a team-query answer.
std::expected<std::vector<std::string>, CliError> team_personas_from_answer(
    std::string_view body, std::string_view owner, std::string_view team_id);

// The managed agent one event of `owner` publishes for a wanted persona.
std::optional<ResolvedAgent> managed_agent_of(nostr::JsonValue event, std::string_view owner,
                                              const std::set<std::string>& wanted);
// The owner's managed agents that serve a wanted persona, in the order of
// the answer's events.
std::vector<ResolvedAgent> match_managed_agents(nostr::JsonValue answer, std::string_view owner,
                                                const std::set<std::string>& wanted);

// Relay reads: one team lookup, and the paged scan of the owner's agents.
// Each of the owner's managed-agent records handed to `take`, read where it
// lies in its page.
std::expected<void, CliError> for_each_managed_agent_record(
    const KorvelClient& client, std::string_view owner,
    const std::function<void(nostr::JsonValue)>& take);
std::expected<std::vector<std::string>, CliError> lookup_team_personas(KorvelClient& client,
                                                                       std::string_view owner,
                                                                       std::string_view team_id);
std::expected<std::vector<ResolvedAgent>, CliError> scan_managed_agents_by_owner(
    KorvelClient& client, std::string_view owner, const std::set<std::string>& wanted);

}  // namespace korvel::cli::channels
