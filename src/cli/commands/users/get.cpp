// `users get`: the key lookup, the name search and the owner-scoped agent
// lookup, each printing one list of profiles.
#include <nlohmann/json.hpp>

#include "cli/commands/channels/agent_records.h"
#include "cli/commands/users/profiles.h"
#include "cli/commands/users/users.h"
#include "cli/event_output.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "client/answer.h"
#include "client/client.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/nip19.h"
#include "sdk/checks_unicode.h"
#include "sdk/profile.h"

namespace korvel::cli::users {

namespace {

using nlohmann::json;

// The limit is also written out in the error text of key_lookup, so both change together.
constexpr std::size_t kMaxLookupKeys = 200;
constexpr int kNameSearchLimit = 100;

// The limit equals the number of authors, because a profile is a replaceable event and one per
// author is wanted: three keys ask for at most three events.
json profile_filter(const std::vector<std::string>& authors) {
    return {{"authors", authors},
            {"kinds", json::array({sdk::kKindProfile})},
            {"limit", authors.size()}};
}

// The error of the name search and of the agents' profile query, where an
// answer that is not a JSON array is an error.
std::optional<CliError> profiles_unreadable(
    const std::expected<nostr::JsonValue, std::string>& answer) {
    // Covers both ways an answer can be unusable: text that is not JSON, and JSON of another kind
    // such as an object. An empty result means the caller may go on and read the array.
    if (!answer) return CliError::other("failed to parse response: " + answer.error());
    if (!answer->is_array())
        return CliError::other("failed to parse response: " + not_a_sequence(answer->kind()));
    return std::nullopt;
}

// Each event's profile (or none) written as the answer is read.
template <class Write>
void print_profiles(nostr::JsonValue answer, const RunContext& ctx, Write write) {
    // Prints the array piece by piece, with one string and one writer reused for each event. When
    // no event yields a profile, the output is still a valid empty array, "[]".
    OutputWriter out(ctx.out);
    out->put('[');
    bool first = true;
    std::string profile;
    nostr::JsonWriter one(nostr::drain_into_string, &profile);
    each_event(answer, [&](nostr::JsonValue event) {
        profile.clear();
        // A skipped event leaves `first` untouched, so the commas stay right: if the first of
        // three events is skipped, the other two print as [b,c].
        if (!write(event, one)) return;
        // The writer hands its text to `profile` when drained, so without this flush the string
        // could be incomplete when it is printed below.
        one.flush();
        if (!first) out->put(',');
        first = false;
        out->put(profile);
    });
    out->put("]\n");
}

std::expected<void, CliError> key_lookup(const GetOptions& options, const KorvelClient& client,
                                         const RunContext& ctx) {
    // All keys are checked before their number is, so a malformed key among 300 is reported
    // instead of the excess. Both checks come before the request.
    for (const auto& key : options.pubkeys) {
        if (auto valid = validate_hex64(key); !valid) return std::unexpected(valid.error());
    }
    if (options.pubkeys.size() > kMaxLookupKeys)
        return std::unexpected(CliError::user("--pubkey: maximum 200 pubkeys"));
    // Keys go to the relay as typed; with none, the caller's own.
    std::vector<std::string> authors = options.pubkeys;
    // Done after the checks, which therefore cover only what the user typed. It also keeps the
    // filter from going out with an empty authors array and a limit of 0.
    if (authors.empty()) authors.push_back(client.keys().public_key_hex());
    auto body = client.query_multi({profile_filter(authors)});
    if (!body) return std::unexpected(body.error());
    // An answer that is not a JSON array has no profiles.
    auto answer = nostr::check_json(*body);
    // A default JsonValue stands in for an unreadable answer, so the user sees an empty list here,
    // where the name search would return an error.
    print_profiles(answer ? *answer : nostr::JsonValue(), ctx,
                   [&](nostr::JsonValue event, nostr::JsonWriter& out) {
                       return write_key_lookup_profile(event, ctx.format, out);
                   });
    return {};
}

// The attestation owner when the caller acts for one, else the caller.
std::string effective_owner(const KorvelClient& client) {
    return client.auth_tag_owner_hex().value_or(client.keys().public_key_hex());
}

// Distinguishes three cases: no owner given is success with an empty optional, "me" becomes the
// effective owner, and other text must parse as a public key. A parsed key is returned as hex, so
// an npub and its hex form lead to the same lookup.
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

// Goes through the owner's managed agent records and keeps the key of each one that
// owned_agent_pubkey accepts for this owner and name. If the scan fails, the keys gathered so far
// are discarded and the error is returned.
std::expected<std::vector<std::string>, CliError> owned_agent_pubkeys_by_name(
    const KorvelClient& client, const std::string& owner, const std::string& name) {
    std::vector<std::string> keys;
    auto scanned =
        channels::for_each_managed_agent_record(client, owner, [&](nostr::JsonValue event) {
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
    // Without agents there are no profiles to ask for, so the empty list is printed at once and
    // the profile query is skipped.
    if (agents->empty()) {
        ctx.out.line("[]");
        return {};
    }
    // Keys that do not parse are left out of the query but remain in `agents`, from which the
    // output is built. With three agents and one unparsable key, the relay is asked for two
    // profiles while AgentProfiles is still given all three.
    std::vector<std::string> readable;
    for (const auto& key : *agents) {
        if (nostr::parse_public_key(key)) readable.push_back(key);
    }
    // Only each agent's own profile is kept as the answer is read.
    AgentProfiles profiles(*agents);
    // Declared outside the block so that the answer's text still exists when the profiles are
    // written after it.
    std::string body;
    // With no readable key the filter would have no authors, so the request is skipped and the
    // agents are written without any fetched profile.
    if (!readable.empty()) {
        auto answer = client.query_multi({profile_filter(readable)});
        if (!answer) return std::unexpected(answer.error());
        body = std::move(*answer);
        auto root = nostr::check_json(body);
        if (auto error = profiles_unreadable(root)) return std::unexpected(std::move(*error));
        each_event(*root, [&profiles](nostr::JsonValue event) { profiles.read(event); });
    }
    // Created only after the last step that can return an error, so a failed lookup prints no
    // partial list.
    OutputWriter out(ctx.out);
    profiles.write(owner, effective_owner(client), ctx.format, *out);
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
    // The outer result holds success or failure and the inner optional tells whether an owner was
    // given, hence the double dereference. With an owner, the general search below is not run.
    if (*resolved) return owner_scoped_lookup(client, **resolved, name, ctx);

    json filter = {
        {"kinds", json::array({sdk::kKindProfile})}, {"limit", kNameSearchLimit}, {"search", name}};
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    auto answer = nostr::check_json(*body);
    if (auto error = profiles_unreadable(answer)) return std::unexpected(std::move(*error));
    // Lowercased once, before the events are visited, because each of them is compared with the
    // same name. Only ASCII letters are folded; the relay has already received the name as typed.
    const std::string wanted = sdk::lower_ascii(name);
    print_profiles(*answer, ctx, [&](nostr::JsonValue event, nostr::JsonWriter& out) {
        return write_name_search_profile(event, wanted, ctx.format, out);
    });
    return {};
}

}  // namespace

// Selects one of the lookups after refusing option pairs that contradict each other. Presence of
// the name decides, not its content: --name "" still goes to the search and is refused there as
// empty. With no options at all, key_lookup shows the caller's own profile.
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
