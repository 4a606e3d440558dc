/*
 * Finds which of an owner's managed agents serve a wanted set of personas, reading events that a
 * relay returns. lookup_team_personas asks for one team and extracts its persona ids;
 * scan_managed_agents_by_owner takes a set of such ids and walks the owner's agent records.
 * match_managed_agents applies the same test, managed_agent_of, to an answer already in hand. Kind
 * and author are checked again on received events, because a filter is only a request to the
 * relay. An agent record that cannot be used is skipped, while a failed query or a missing team is
 * returned as an error.
 */
#include "cli/commands/channels/agent_records.h"

#include <string_view>
#include <utility>

#include "client/answer.h"
#include "client/client.h"
#include "nostr/json.h"
#include "sdk/checks.h"

namespace korvel::cli::channels {

namespace {

using nlohmann::json;

}  // namespace

// The callback returns true to go on to the next tag and false to stop, so the first "d" tag
// settles the result: ["d",""] followed by ["d","x"] gives nullopt, not "x".
std::optional<std::string> event_d_value(nostr::JsonValue event) {
    std::optional<std::string> value;
    each_tag(read_event_fields(event).tags, [&value](const EventTag& tag) {
        if (!tag.named("d")) return true;
        value = tag.string(1);
        if (value && value->empty()) value.reset();
        return false;
    });
    return value;
}

// The two optional layers keep "unreadable" apart from "no persona". {"persona_id":"p1"} gives p1,
// {} and {"persona_id":null} give a present outer value with an empty inner one, and
// {"persona_id":7} gives nullopt.
std::optional<std::optional<std::string>> managed_agent_persona(std::string_view content) {
    auto value = nostr::check_json(content);
    if (!value || !value->is_object()) return std::nullopt;
    // A record that names its persona twice is ambiguous and is not read.
    std::size_t named = 0;
    nostr::JsonValue persona;
    // Walks all members instead of looking the name up, since a lookup yielding one value would
    // hide a repeated name.
    value->each_member([&](std::string_view name, nostr::JsonValue member) {
        if (name != "persona_id") return;
        ++named;
        persona = member;
    });
    if (named > 1) return std::nullopt;
    // Returning an empty inner optional still fills the outer one; std::nullopt here would report
    // the record as unreadable instead.
    if (!persona.present() || persona.kind() == nostr::JsonKind::Null)
        return std::optional<std::string>();
    if (!persona.is_string()) return std::nullopt;
    return std::optional<std::string>(persona.string());
}

bool is_owned_record(nostr::JsonValue event, std::uint32_t kind, std::string_view owner) {
    const EventFields fields = read_event_fields(event);
    // An event of another kind is dropped before its pubkey text is read.
    if (non_negative(fields.kind) != kind) return false;
    std::string scratch;
    return fields.pubkey.is_string() &&
           sdk::equal_ignoring_ascii_case(fields.pubkey.string(scratch), owner);
}

// For team "t1" this builds {"#d":["t1"],"authors":[owner],"kinds":[30176],"limit":1}. One event
// is enough because kind, author and "d" value together identify such a record.
nlohmann::json team_lookup_filter(std::string_view owner, std::string_view team_id) {
    json filter = json::object();
    filter["#d"] = json::array({std::string(team_id)});
    filter["authors"] = json::array({std::string(owner)});
    filter["kinds"] = json::array({kAgentTeamKind});
    filter["limit"] = 1;
    return filter;
}

// Has no "#d" entry because the agents' "d" values are what the scan is after, and no limit
// because the owner may have many agents.
nlohmann::json managed_agents_filter(std::string_view owner) {
    json filter = json::object();
    filter["authors"] = json::array({std::string(owner)});
    filter["kinds"] = json::array({kManagedAgentKind});
    return filter;
}

std::expected<std::vector<std::string>, CliError> team_personas_from_answer(
    std::string_view body, std::string_view owner, std::string_view team_id) {
    auto answer = nostr::check_json(body);
    if (!answer)
        return std::unexpected(
            CliError::other("failed to parse team query response: " + answer.error()));
    if (!answer->is_array()) {
        return std::unexpected(CliError::other(
            "failed to parse team query response: invalid type: expected an array of events"));
    }
    // Only an agent team of this owner may decide who joins the channel,
    // whatever else the relay sends back: the first such team.
    nostr::JsonValue team;
    each_event(*answer, [&](nostr::JsonValue event) {
        if (!is_owned_record(event, kAgentTeamKind, owner)) return true;
        team = event;
        return false;
    });
    if (!team.present()) {
        return std::unexpected(CliError::not_found("team '" + std::string(team_id) +
                                                   "' not found for effective owner " +
                                                   std::string(owner)));
    }
    std::vector<std::string> personas;
    std::string scratch;
    auto content = nostr::check_json(read_event_fields(team).content.string(scratch));
    // A team whose content is not JSON counts as a team without personas: the call succeeds with
    // an empty list.
    if (!content) return personas;
    // Ids that are not text are skipped, so ["p1",7,"p2"] gives p1 and p2. Order and repeats are
    // kept.
    content->member("persona_ids").each_element([&personas](nostr::JsonValue id) {
        if (auto text = id.string()) personas.push_back(std::move(*text));
    });
    return personas;
}

// The agent's key is the record's "d" value; the event's own pubkey belongs to the owner who
// published the record.
std::optional<ResolvedAgent> managed_agent_of(nostr::JsonValue event, std::string_view owner,
                                              const std::set<std::string>& wanted) {
    if (!is_owned_record(event, kManagedAgentKind, owner)) return std::nullopt;
    auto pubkey = event_d_value(event);
    if (!pubkey) return std::nullopt;
    const nostr::JsonValue content = read_event_fields(event).content;
    if (!content.is_string()) return std::nullopt;
    std::string scratch;
    auto persona = managed_agent_persona(content.string(scratch));
    // Covers both unreadable content and an agent that serves no persona. Past this line both
    // layers hold a value, which the double dereferences below rely on.
    if (!persona || !*persona) return std::nullopt;
    if (!wanted.contains(**persona)) return std::nullopt;
    return ResolvedAgent{std::move(**persona), std::move(*pubkey)};
}

// Nothing is merged: two records serving the same persona yield two entries.
std::vector<ResolvedAgent> match_managed_agents(nostr::JsonValue answer, std::string_view owner,
                                                const std::set<std::string>& wanted) {
    std::vector<ResolvedAgent> found;
    each_event(answer, [&](nostr::JsonValue event) {
        if (auto agent = managed_agent_of(event, owner, wanted)) found.push_back(std::move(*agent));
    });
    return found;
}

std::expected<std::vector<std::string>, CliError> lookup_team_personas(KorvelClient& client,
                                                                       std::string_view owner,
                                                                       std::string_view team_id) {
    auto body = client.query_multi({team_lookup_filter(owner, team_id)});
    if (!body) return std::unexpected(body.error());
    return team_personas_from_answer(std::move(*body), owner, team_id);
}

// The query's result is checked before the first call of `take`, so on an error `take` has not run
// and the caller holds no partial result.
std::expected<void, CliError> for_each_managed_agent_record(
    const KorvelClient& client, std::string_view owner,
    const std::function<void(nostr::JsonValue)>& take) {
    auto pages = client.query_pages(managed_agents_filter(owner), std::nullopt);
    if (!pages) return std::unexpected(pages.error());
    pages->each_event(take);
    return {};
}

// Selects as match_managed_agents does, but over the paged query. ResolvedAgent owns its strings,
// so the result outlives the pages.
std::expected<std::vector<ResolvedAgent>, CliError> scan_managed_agents_by_owner(
    KorvelClient& client, std::string_view owner, const std::set<std::string>& wanted) {
    std::vector<ResolvedAgent> found;
    auto scanned = for_each_managed_agent_record(client, owner, [&](nostr::JsonValue event) {
        if (auto agent = managed_agent_of(event, owner, wanted)) found.push_back(std::move(*agent));
    });
    if (!scanned) return std::unexpected(scanned.error());
    return found;
}

}  // namespace korvel::cli::channels
