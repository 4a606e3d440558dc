/*
 * Reads messages back from the relay: a channel's timeline, a thread, or search results. Each run
 * function checks its options, has a pure function build the filter from them, and passes the
 * filter to print_queried_events together with the order to print in. Search has one more step
 * when an author is given: resolve_author turns the text into a key, if necessary by a profile
 * query whose answer goes through match_profiles_by_name and pick_profile_match. The filter
 * builders and the matching use no relay, so they can be exercised with plain values.
 */
#include "cli/commands/messages/read.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "cli/event_output.h"
#include "cli/identifiers.h"
#include "client/answer.h"
#include "client/client.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/nip19.h"
#include "sdk/checks.h"
#include "sdk/checks_unicode.h"
#include "sdk/kinds.h"

namespace korvel::cli::messages {

namespace {

using nlohmann::json;

// Each default lies below its cap, which effective_limit relies on because it does not cap the
// fallback.
constexpr std::uint32_t kGetDefaultLimit = 50;
constexpr std::uint32_t kGetMaxLimit = 200;
constexpr std::uint32_t kThreadDefaultLimit = 100;
constexpr std::uint32_t kThreadMaxLimit = 500;
constexpr std::uint32_t kSearchDefaultLimit = 20;
constexpr std::uint32_t kSearchMaxLimit = 100;
constexpr std::uint32_t kProfileLookupLimit = 100;
// Bounds only how many candidates the error message prints, not how many are matched.
constexpr std::size_t kAmbiguousShown = 5;

// For get, an absent limit gives 50, 30 stays 30 and 500 becomes 200. There is no lower bound, so
// 0 is passed on as 0.
std::uint32_t effective_limit(const std::optional<std::uint32_t>& given, std::uint32_t fallback,
                              std::uint32_t cap) {
    return given ? std::min(*given, cap) : fallback;
}

// The author's key: 64 hex digits, an npub, or a profile name looked up on
// the relay.
std::expected<std::string, CliError> resolve_author(const KorvelClient& client,
                                                    std::string_view author) {
    std::string trimmed(sdk::unicode::trim(author));
    // Tested first, so a name that happens to be 64 hex digits is taken as a key and not looked
    // up.
    if (nostr::is_hex64(trimmed)) return sdk::lower_ascii(trimmed);
    // Text that starts like an npub but does not decode is an error and does not fall through to
    // the name search, so a mistyped key is not reported as an unknown user.
    if (trimmed.starts_with("npub1")) {
        auto key = nostr::decode_npub(trimmed);
        if (!key) return std::unexpected(CliError::user("invalid npub: " + trimmed));
        return nostr::to_hex(*key);
    }
    auto answer = client.query_multi({profile_lookup_filter(trimmed)});
    if (!answer) return std::unexpected(answer.error());
    return pick_profile_match(match_profiles_by_name(*answer, trimmed), trimmed);
}

}  // namespace

// Unusable pieces are dropped without an error: "1, +7,x,,1984" gives 1, 7 and 1984. Order and
// repeats are kept.
std::vector<std::uint64_t> parse_kinds(std::string_view text) {
    std::vector<std::uint64_t> kinds;
    std::size_t start = 0;
    // The bound includes text.size() because after a trailing comma start equals it; the last
    // piece is then empty and the loop ends at the break.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        std::string_view piece = sdk::unicode::trim(text.substr(start, end - start));
        // from_chars does not accept a leading plus sign, so one is removed here. The digit test
        // that follows still rejects "++7" and a lone "+".
        if (piece.starts_with('+')) piece.remove_prefix(1);
        std::uint64_t value = 0;
        if (!piece.empty() && piece.front() >= '0' && piece.front() <= '9') {
            auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value, 10);
            // The whole piece must be consumed, so "12x" is dropped and not read as 12. A number
            // too large for 64 bits sets ec and is dropped too.
            if (ec == std::errc{} && ptr == piece.data() + piece.size()) kinds.push_back(value);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return kinds;
}

json get_filter(const GetOptions& options) {
    json filter;
    filter["kinds"] = kGetKinds;
    if (options.kinds) {
        auto kinds = parse_kinds(*options.kinds);
        // A list with nothing usable in it leaves the default kinds in place, since an empty array
        // would ask for no kind at all.
        if (!kinds.empty()) filter["kinds"] = kinds;
    }
    filter["#h"] = json::array({options.channel});
    filter["limit"] = effective_limit(options.limit, kGetDefaultLimit, kGetMaxLimit);
    if (options.before) filter["until"] = *options.before;
    if (options.since) filter["since"] = *options.since;
    return filter;
}

json replies_filter(const ThreadOptions& options) {
    json filter;
    filter["kinds"] = kThreadKinds;
    filter["#h"] = json::array({options.channel});
    // Finds the events that refer to the given one in an "e" tag. The root does not refer to
    // itself, which is why run_thread sends root_filter as well.
    filter["#e"] = json::array({options.event});
    filter["limit"] = effective_limit(options.limit, kThreadDefaultLimit, kThreadMaxLimit);
    if (options.depth_limit) filter["depth_limit"] = *options.depth_limit;
    return filter;
}

json root_filter(const ThreadOptions& options) {
    return {{"ids", json::array({options.event})}, {"limit", 1}};
}

// The author comes in as a resolved key and options.author is not read here, so a name must go
// through resolve_author first.
json search_filter(const SearchOptions& options, const std::optional<std::string>& author_key) {
    json filter;
    filter["kinds"] = kSearchKinds;
    filter["limit"] = effective_limit(options.limit, kSearchDefaultLimit, kSearchMaxLimit);
    if (options.query) filter["search"] = *options.query;
    if (author_key) filter["authors"] = json::array({*author_key});
    if (options.since) filter["since"] = *options.since;
    return filter;
}

// The relay's search may be looser than an exact name, so the answer has to be narrowed by
// match_profiles_by_name.
json profile_lookup_filter(std::string_view name) {
    return {{"kinds", json::array({sdk::kKindProfile})},
            {"search", std::string(name)},
            {"limit", kProfileLookupLimit}};
}

namespace {

// The match a profile makes for `wanted` (the name in ASCII lower case):
// its display name, else its name, when either is the wanted name.
std::optional<ProfileMatch> profile_match(nostr::JsonValue event, const std::string& wanted) {
    const EventFields fields = read_event_fields(event);
    if (!fields.pubkey.is_string() || !fields.content.is_string()) return std::nullopt;
    std::string scratch;
    auto profile = nostr::check_json(fields.content.string(scratch));
    if (!profile) return std::nullopt;
    std::string display_name = profile->member("display_name").string().value_or("");
    std::string plain_name = profile->member("name").string().value_or("");
    // Either name may match. Unlike the @name lookup of the send verb, a display name does not
    // hide the plain one.
    if (sdk::lower_ascii(display_name) != wanted && sdk::lower_ascii(plain_name) != wanted)
        return std::nullopt;
    // The label prefers the display name even when the plain name matched: a profile with display
    // name "Al" and name "alice", searched as "Alice", is listed as "Al".
    return ProfileMatch(*fields.pubkey.string(),
                        display_name.empty() ? std::move(plain_name) : std::move(display_name));
}

}  // namespace

std::vector<ProfileMatch> match_profiles_by_name(std::string_view answer, std::string_view name) {
    const std::string wanted = sdk::lower_ascii(name);
    std::vector<ProfileMatch> matches;
    // An answer that is not valid JSON leaves the list empty, which pick_profile_match then
    // reports as no user found.
    if (auto root = nostr::check_json(answer)) {
        // Each profile is read where it lies: only the matches are kept.
        each_event(*root, [&](nostr::JsonValue event) {
            if (auto match = profile_match(event, wanted)) matches.push_back(std::move(*match));
        });
    }
    // unique removes only neighbours that are equal, so the sort must come first. It also makes
    // the order of the candidates independent of the order of the answer.
    std::stable_sort(matches.begin(), matches.end());
    matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
    return matches;
}

std::expected<std::string, CliError> pick_profile_match(const std::vector<ProfileMatch>& matches,
                                                        std::string_view name) {
    const std::string shown(name);
    if (matches.empty()) {
        return std::unexpected(CliError::user("no user found with name '" + shown +
                                              "' — pass a hex pubkey or npub instead"));
    }
    // .first is the key, which the caller needs; .second is only the label for the error below.
    if (matches.size() == 1) return matches.front().first;
    std::string list;
    // With 7 matches the first 5 are listed, followed by "… and 2 more".
    for (std::size_t i = 0; i < matches.size() && i < kAmbiguousShown; ++i) {
        if (i > 0) list += ", ";
        list += matches[i].second + " (" + matches[i].first + ")";
    }
    if (matches.size() > kAmbiguousShown) {
        list += ", … and " + std::to_string(matches.size() - kAmbiguousShown) + " more";
    }
    return std::unexpected(CliError::user("name '" + shown + "' is ambiguous — matches: " + list +
                                          ". Pass a pubkey instead"));
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    // Checked before the query, so a mistyped channel is reported as such and not as an empty
    // timeline.
    if (auto valid = validate_uuid(options.channel); !valid) return std::unexpected(valid.error());
    return print_queried_events(client, {get_filter(options)}, ctx.format, EventOrder::OldestFirst,
                                ctx.out);
}

std::expected<void, CliError> run_thread(const ThreadOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (auto valid = validate_uuid(options.channel); !valid) return std::unexpected(valid.error());
    if (auto valid = validate_hex64(options.event); !valid) return std::unexpected(valid.error());
    // Both filters go into one query, so the root is printed together with its replies.
    return print_queried_events(client, {replies_filter(options), root_filter(options)}, ctx.format,
                                EventOrder::OldestFirst, ctx.out);
}

std::expected<void, CliError> run_search(const SearchOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (!options.query && !options.author) {
        return std::unexpected(CliError::user("at least one of --query or --author is required"));
    }
    std::optional<std::string> author_key;
    if (options.author) {
        // Runs before the search filter is built. An unknown or ambiguous name ends the command
        // here and does not widen the search to other authors.
        auto key = resolve_author(client, *options.author);
        if (!key) return std::unexpected(key.error());
        author_key = std::move(*key);
    }
    // With a query the relay's relevance order stands.
    const EventOrder order = options.query ? EventOrder::AsAnswered : EventOrder::NewestFirst;
    return print_queried_events(client, {search_filter(options, author_key)}, ctx.format, order,
                                ctx.out);
}

}  // namespace korvel::cli::messages
