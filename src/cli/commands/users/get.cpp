// `users get`: the key lookup, the name search and the owner-scoped agent
// lookup, each printing one list of profiles.
#include <nlohmann/json.hpp>

#include "cli/commands/channels/agent_records.h"
#include "cli/commands/users/profiles.h"
#include "cli/commands/users/users.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "client/client.h"
#include "client/event_readers.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/nip19.h"
#include "sdk/checks_unicode.h"
#include "sdk/profile.h"

namespace korvel::cli::users {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxLookupKeys = 200;
constexpr int kNameSearchLimit = 100;

// The list as one line: full profiles, or their compact form.
void print_profiles(const std::vector<json>& profiles, bool with_ownership, const RunContext& ctx) {
    json list = json::array();
    for (const auto& profile : profiles) {
        list.push_back(ctx.format == OutputFormat::Compact
                           ? compact_profile(profile, with_ownership)
                           : profile);
    }
    ctx.out.line(nostr::json_compact(list));
}

json profile_filter(const std::vector<std::string>& authors) {
    return {{"authors", authors},
            {"kinds", json::array({sdk::kKindProfile})},
            {"limit", authors.size()}};
}

// The answer of the name search and of the agents' profile query.
std::expected<std::vector<json>, CliError> events_of(std::string_view body) {
    auto events = read_event_array(body);
    if (!events)
        return std::unexpected(CliError::other("failed to parse response: " + events.error()));
    return std::move(*events);
}

std::expected<void, CliError> key_lookup(const GetOptions& options, const KorvelClient& client,
                                         const RunContext& ctx) {
    for (const auto& key : options.pubkeys) {
        if (auto valid = validate_hex64(key); !valid) return std::unexpected(valid.error());
    }
    if (options.pubkeys.size() > kMaxLookupKeys)
        return std::unexpected(CliError::user("--pubkey: maximum 200 pubkeys"));
    // Keys go to the relay as typed; with none, the caller's own.
    std::vector<std::string> authors = options.pubkeys;
    if (authors.empty()) authors.push_back(client.keys().public_key_hex());
    auto events = client.query_events({profile_filter(authors)});
    if (!events) return std::unexpected(events.error());
    print_profiles(key_lookup_profiles(*events), false, ctx);
    return {};
}

// The attestation owner when the caller acts for one, else the caller.
std::string effective_owner(const KorvelClient& client) {
    return client.auth_tag_owner_hex().value_or(client.keys().public_key_hex());
}

std::expected<std::optional<std::string>, CliError> resolve_owner(
    const KorvelClient& client, const std::optional<std::string>& owner) {
    if (!owner) return std::optional<std::string>();
    if (*owner == "me") return std::optional<std::string>(effective_owner(client));
    auto key = nostr::parse_public_key(*owner);
    if (!key) {
        return std::unexpected(
            CliError::user("--owner must be `me`, a pubkey, or npub: " + key.error().message));
    }
    return std::optional<std::string>(nostr::to_hex(*key));
}

std::expected<std::vector<std::string>, CliError> owned_agent_pubkeys_by_name(
    const KorvelClient& client, const std::string& owner, const std::string& name) {
    auto records = client.query_all(channels::managed_agents_filter(owner));
    if (!records) return std::unexpected(records.error());
    return owned_agent_pubkeys_from_events(*records, owner, name);
}

std::expected<void, CliError> owner_scoped_lookup(const KorvelClient& client,
                                                  const std::string& owner, const std::string& name,
                                                  const RunContext& ctx) {
    auto agents = owned_agent_pubkeys_by_name(client, owner, name);
    if (!agents) return std::unexpected(agents.error());
    if (agents->empty()) {
        ctx.out.line("[]");
        return {};
    }
    std::vector<std::string> readable;
    for (const auto& key : *agents) {
        if (nostr::parse_public_key(key)) readable.push_back(key);
    }
    std::vector<json> events;
    if (!readable.empty()) {
        auto body = client.query_multi({profile_filter(readable)});
        if (!body) return std::unexpected(body.error());
        auto parsed = events_of(*body);
        if (!parsed) return std::unexpected(parsed.error());
        events = std::move(*parsed);
    }
    print_profiles(owner_scoped_profiles(events, *agents, owner, effective_owner(client)), true,
                   ctx);
    return {};
}

std::expected<void, CliError> search_by_name(const KorvelClient& client, const std::string& name,
                                             const std::optional<std::string>& owner,
                                             const RunContext& ctx) {
    // The trimmed name only decides emptiness; the search uses it as typed.
    if (sdk::unicode::trim(name).empty())
        return std::unexpected(CliError::user("--name cannot be empty"));
    auto resolved = resolve_owner(client, owner);
    if (!resolved) return std::unexpected(resolved.error());
    if (*resolved) return owner_scoped_lookup(client, **resolved, name, ctx);

    json filter = {
        {"kinds", json::array({sdk::kKindProfile})}, {"limit", kNameSearchLimit}, {"search", name}};
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    auto events = events_of(*body);
    if (!events) return std::unexpected(events.error());
    print_profiles(name_search_profiles(*events, name), true, ctx);
    return {};
}

}  // namespace

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (options.name && !options.pubkeys.empty())
        return std::unexpected(CliError::user("--name and --pubkey are mutually exclusive"));
    if (!options.name && options.owner)
        return std::unexpected(CliError::user("--owner requires --name"));
    if (options.name) return search_by_name(client, *options.name, options.owner, ctx);
    return key_lookup(options, client, ctx);
}

}  // namespace korvel::cli::users
