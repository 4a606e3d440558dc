// `users get`: the key lookup, the name search and the owner-scoped agent
// lookup, each printing one list of profiles.
#include <nlohmann/json.hpp>

#include "cli/commands/channels/agent_records.h"
#include "cli/commands/users/profiles.h"
#include "cli/commands/users/users.h"
#include "cli/event_output.h"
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

// One profile as printed: full, or its compact form.
std::string profile_text(const json& profile, bool with_ownership, OutputFormat format) {
    return nostr::json_compact(
        format == OutputFormat::Compact ? compact_profile(profile, with_ownership) : profile);
}

// The list as one line, written a profile at a time.
void print_profiles(const std::vector<json>& profiles, bool with_ownership, const RunContext& ctx) {
    ctx.out.write("[");
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (i > 0) ctx.out.write(",");
        ctx.out.write(profile_text(profiles[i], with_ownership, ctx.format));
    }
    ctx.out.write("]\n");
}

// Each event's profile (or none) printed as the answer is read: neither the
// answer's events nor their profiles are held as trees together.
EventShape profile_shape(std::optional<json> (*profile)(const json&, std::string_view),
                         std::string wanted, bool with_ownership, OutputFormat format) {
    return [=](json& event) -> std::optional<std::string> {
        auto found = profile(event, wanted);
        if (!found) return std::nullopt;
        return profile_text(*found, with_ownership, format);
    };
}

json profile_filter(const std::vector<std::string>& authors) {
    return {{"authors", authors},
            {"kinds", json::array({sdk::kKindProfile})},
            {"limit", authors.size()}};
}

std::optional<json> any_profile(const json& event, std::string_view) {
    return key_lookup_profile(event);
}

// The error of the name search and of the agents' profile query, where an
// answer that is not a JSON array is an error.
CliError profiles_unreadable(const nostr::JsonReadError& error) {
    return answer_error(error, "failed to parse response: ");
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
    EventTexts profiles;
    {
        auto body = client.query_multi({profile_filter(authors)});
        if (!body) return std::unexpected(body.error());
        auto read = texts_of_events(*body, profile_shape(any_profile, "", false, ctx.format));
        if (!read) return std::unexpected(read.error());
        profiles = std::move(*read);
    }
    print_event_texts(profiles, ctx.out);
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
    std::vector<std::string> keys;
    auto scanned = channels::for_each_managed_agent_record(
        client, owner, [&](const nlohmann::json& event) {
            if (auto key = owned_agent_pubkey(event, owner, name)) keys.push_back(std::move(*key));
        });
    if (!scanned) return std::unexpected(scanned.error());
    sort_agent_pubkeys(keys);
    return keys;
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
    // Only each agent's own profile is kept as the answer is read.
    AgentProfiles profiles(*agents);
    if (!readable.empty()) {
        auto body = client.query_multi({profile_filter(readable)});
        if (!body) return std::unexpected(body.error());
        auto read = read_each_event(*body, [&profiles](json& event) { profiles.read(event); });
        if (!read) return std::unexpected(profiles_unreadable(read.error()));
    }
    print_profiles(profiles.entries(owner, effective_owner(client)), true, ctx);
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
    EventTexts profiles;
    {
        auto body = client.query_multi({filter});
        if (!body) return std::unexpected(body.error());
        auto read = shape_events(
            *body, profile_shape(name_search_profile, sdk::lower_ascii(name), true, ctx.format));
        if (!read) return std::unexpected(profiles_unreadable(read.error()));
        profiles = std::move(*read);
    }
    print_event_texts(profiles, ctx.out);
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
