/*
 * Turns the options of the feed read into one JSON filter, queries the relay with it and prints
 * the entries newest first. The filter is finished and its types checked before the query, so a
 * bad --types value ends the command with an error and no query. The client's own public key is
 * the only thing the filter takes from outside the options.
 */
#include "cli/commands/feed.h"

#include <algorithm>
#include <array>

#include "cli/event_output.h"
#include "client/client.h"
#include "nostr/json.h"
#include "sdk/checks.h"
#include "sdk/checks_unicode.h"

namespace korvel::cli::feed {

namespace {

constexpr std::uint32_t kDefaultLimit = 20;
constexpr std::uint32_t kMaxLimit = 50;
constexpr std::array<std::string_view, 4> kFeedTypes = {"mentions", "needs_action", "activity",
                                                        "agent_activity"};

// The comparison is exact, so "Mentions" and an empty piece are both refused.
bool is_feed_type(std::string_view piece) {
    return std::find(kFeedTypes.begin(), kFeedTypes.end(), piece) != kFeedTypes.end();
}

std::string feed_type_list() {
    std::string list;
    for (auto type : kFeedTypes) {
        if (!list.empty()) list += ", ";
        list += type;
    }
    return list;
}

// Every piece between commas, trimmed, empty ones included.
std::vector<std::string> split_types(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The piece is stored before the loop may end, so text without a comma, even empty text, gives
    // one piece: "a,,b" gives "a", "" and "b".
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view piece = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        pieces.emplace_back(sdk::unicode::trim(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

}  // namespace

void register_feed(Group& group) {
    auto& get = group.subcommand<GetOptions>("get", "Get recent activity feed entries", &run_get);
    get.option("--since", &GetOptions::since)
        .help("Unix timestamp \u2014 return entries after this time");
    get.option("--limit", &GetOptions::limit).help("Maximum number of results to return");
    get.option("--types", &GetOptions::types)
        .help(
            "Comma-separated feed types to include: mentions, needs_action, activity, agent_activity");
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    auto filter = feed_filter(options, client.keys().public_key_hex());
    if (!filter) return std::unexpected(filter.error());
    return print_queried_events(client, {*filter}, ctx.format, EventOrder::NewestFirst, ctx.out);
}

std::expected<nlohmann::json, CliError> feed_filter(const GetOptions& options,
                                                    std::string_view own_pubkey) {
    // Without --limit the filter asks for 20; 200 is cut to 50, and 0 is passed on as 0.
    nlohmann::json filter = {
        {"#p", nlohmann::json::array({own_pubkey})},
        {"limit", options.limit ? std::min(*options.limit, kMaxLimit) : kDefaultLimit},
    };
    if (options.since) filter["since"] = *options.since;
    if (options.types) {
        auto pieces = split_types(*options.types);
        // The first bad piece stops the command. A trailing comma fails too: "mentions," leaves an
        // empty second piece.
        for (const auto& piece : pieces) {
            if (!is_feed_type(piece)) {
                return std::unexpected(
                    CliError::user("invalid feed type " + sdk::quoted(piece) +
                                   " \u2014 must be one of: " + feed_type_list()));
            }
        }
        // Pieces go in as trimmed, in typed order, with repeats kept.
        filter["feed_types"] = pieces;
    }
    return filter;
}

}  // namespace korvel::cli::feed
