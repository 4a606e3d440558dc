#include "cli/commands/channels/agent_records.h"

#include <span>
#include <string_view>
#include <utility>

#include "cli/json_keys.h"
#include "client/client.h"
#include "nostr/json.h"
#include "sdk/checks.h"

namespace korvel::cli::channels {

namespace {

using nlohmann::json;

}  // namespace

std::optional<std::string> event_d_value(const nlohmann::json& event) {
    if (!event.is_object()) return std::nullopt;
    const auto tags = event.find("tags");
    if (tags == event.end() || !tags->is_array()) return std::nullopt;
    for (const auto& tag : *tags) {
        if (!tag.is_array() || tag.empty() || !tag[0].is_string() || tag[0] != "d") continue;
        if (tag.size() >= 2 && tag[1].is_string() &&
            !tag[1].get_ref<const std::string&>().empty()) {
            return tag[1].get<std::string>();
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::optional<std::string>> managed_agent_persona(std::string_view content) {
    // A record that names its persona twice is ambiguous and is not read.
    RepeatedKeyWatch watch([](std::span<const JsonPlace> path, std::string_view key) {
        return path.size() == 1 && key == "persona_id";
    });
    auto parsed = nostr::parse_json(content, watch.callback());
    if (!parsed || watch.repeat()) return std::nullopt;
    const json& value = *parsed;
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("persona_id");
    if (it == value.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::nullopt;
    return std::optional<std::string>(it->get<std::string>());
}

bool is_owned_record(const nlohmann::json& event, std::uint32_t kind, std::string_view owner) {
    if (!event.is_object()) return false;
    const auto k = event.find("kind");
    if (k == event.end() || !k->is_number_integer() || k->get<std::int64_t>() != kind) return false;
    const auto author = event.find("pubkey");
    if (author == event.end() || !author->is_string()) return false;
    return sdk::equal_ignoring_ascii_case(author->get_ref<const std::string&>(), owner);
}

nlohmann::json team_lookup_filter(std::string_view owner, std::string_view team_id) {
    json filter = json::object();
    filter["#d"] = json::array({std::string(team_id)});
    filter["authors"] = json::array({std::string(owner)});
    filter["kinds"] = json::array({kAgentTeamKind});
    filter["limit"] = 1;
    return filter;
}

nlohmann::json managed_agents_filter(std::string_view owner) {
    json filter = json::object();
    filter["authors"] = json::array({std::string(owner)});
    filter["kinds"] = json::array({kManagedAgentKind});
    return filter;
}

std::expected<std::vector<std::string>, CliError> team_personas_from_answer(
    std::string body, std::string_view owner, std::string_view team_id) {
    // Only an agent team of this owner may decide who joins the channel,
    // whatever else the relay sends back: each record is built alone until
    // the first such team, which is the only one kept.
    std::optional<json> found;
    std::optional<nostr::JsonReadError> refused;
    HeldAnswer answer;
    auto read = answer.add_page(std::move(body), [&](const HeldElement& element, HeldEvent&) {
        if (found || refused) return false;
        auto event = element.tree();
        if (!event) {
            refused = std::move(event.error());
        } else if (is_owned_record(*event, kAgentTeamKind, owner)) {
            found = std::move(*event);
        }
        return false;
    });
    if (!read)
        return std::unexpected(answer_error(read.error(), "failed to parse team query response: "));
    if (!read->is_array) {
        return std::unexpected(CliError::other(
            "failed to parse team query response: invalid type: expected an array of events"));
    }
    if (refused) return std::unexpected(answer_too_large(refused->text));
    const json* team = found ? &*found : nullptr;
    if (team == nullptr) {
        return std::unexpected(CliError::not_found("team '" + std::string(team_id) +
                                                   "' not found for effective owner " +
                                                   std::string(owner)));
    }
    json content;
    const auto text = team->find("content");
    if (text != team->end() && text->is_string()) {
        content = nostr::parse_json(text->get_ref<const std::string&>()).value_or(json());
    }
    std::vector<std::string> personas;
    if (!content.is_object()) return personas;
    const auto ids = content.find("persona_ids");
    if (ids == content.end() || !ids->is_array()) return personas;
    for (const auto& id : *ids) {
        if (id.is_string()) personas.push_back(id.get<std::string>());
    }
    return personas;
}

std::optional<ResolvedAgent> managed_agent_of(const nlohmann::json& event, std::string_view owner,
                                              const std::set<std::string>& wanted) {
    if (!is_owned_record(event, kManagedAgentKind, owner)) return std::nullopt;
    auto pubkey = event_d_value(event);
    if (!pubkey) return std::nullopt;
    const auto content = event.find("content");
    if (content == event.end() || !content->is_string()) return std::nullopt;
    auto persona = managed_agent_persona(content->get_ref<const std::string&>());
    if (!persona || !*persona) return std::nullopt;
    if (!wanted.contains(**persona)) return std::nullopt;
    return ResolvedAgent{std::move(**persona), std::move(*pubkey)};
}

std::vector<ResolvedAgent> match_managed_agents(const std::vector<nlohmann::json>& events,
                                                std::string_view owner,
                                                const std::set<std::string>& wanted) {
    std::vector<ResolvedAgent> found;
    for (const auto& event : events) {
        if (auto agent = managed_agent_of(event, owner, wanted)) found.push_back(std::move(*agent));
    }
    return found;
}

std::expected<std::vector<std::string>, CliError> lookup_team_personas(KorvelClient& client,
                                                                       std::string_view owner,
                                                                       std::string_view team_id) {
    auto body = client.query_multi({team_lookup_filter(owner, team_id)});
    if (!body) return std::unexpected(body.error());
    return team_personas_from_answer(std::move(*body), owner, team_id);
}

std::expected<void, CliError> for_each_managed_agent_record(
    const KorvelClient& client, std::string_view owner,
    const std::function<void(const nlohmann::json&)>& take) {
    // Each record is read as its page arrives and left where it lies.
    std::optional<CliError> unreadable;
    auto read = client.query_held_pages(
        managed_agents_filter(owner), std::nullopt, [&](const HeldElement& record, HeldEvent&) {
            if (unreadable) return false;
            auto event = record.tree();
            if (!event) {
                unreadable =
                    CliError::other("failed to parse query response: " + event.error().text);
                return false;
            }
            take(*event);
            return false;
        });
    if (!read) return std::unexpected(read.error());
    if (unreadable) return std::unexpected(*unreadable);
    return {};
}

std::expected<std::vector<ResolvedAgent>, CliError> scan_managed_agents_by_owner(
    KorvelClient& client, std::string_view owner, const std::set<std::string>& wanted) {
    std::vector<ResolvedAgent> found;
    auto scanned = for_each_managed_agent_record(client, owner, [&](const nlohmann::json& event) {
        if (auto agent = managed_agent_of(event, owner, wanted)) found.push_back(std::move(*agent));
    });
    if (!scanned) return std::unexpected(scanned.error());
    return found;
}

}  // namespace korvel::cli::channels
