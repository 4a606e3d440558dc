#include "cli/commands/feed.h"

#include <algorithm>
#include <array>

#include "cli/commands/write_common.h"
#include "client/client.h"
#include "client/event_readers.h"
#include "nostr/json.h"
#include "sdk/checks.h"
#include "sdk/checks_unicode.h"

namespace korvel::cli::feed {

namespace {

constexpr std::uint32_t kDefaultLimit = 20;
constexpr std::uint32_t kMaxLimit = 50;
constexpr std::array<std::string_view, 4> kFeedTypes = {"mentions", "needs_action", "activity",
                                                        "agent_activity"};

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

std::uint64_t sort_key(const nlohmann::json& entry) {
    if (!entry.is_object()) return 0;
    auto time = entry.find("created_at");
    if (time == entry.end() || !time->is_number_unsigned()) return 0;
    return time->get<std::uint64_t>();
}

std::expected<void, CliError> cmd_get_feed(const Get& options, const KorvelClient& client,
                                           OutputFormat format, Output& out) {
    auto filter = feed_filter(options, client.keys().public_key_hex());
    if (!filter) return std::unexpected(filter.error());
    auto body = client.query_multi({*filter});
    if (!body) return std::unexpected(body.error());
    out.line(feed_output(*body, format));
    return {};
}

}  // namespace

void register_feed(Registrar<FeedCmd>& group) {
    auto& get = group.subcommand<Get>("get", "Get recent activity feed entries");
    get.option("--since", &Get::since).help("Unix timestamp \u2014 return entries after this time");
    get.option("--limit", &Get::limit).help("Maximum number of results to return");
    get.option("--types", &Get::types)
        .help(
            "Comma-separated feed types to include: mentions, needs_action, activity, "
            "agent_activity");
}

std::expected<nlohmann::json, CliError> feed_filter(const Get& options,
                                                    std::string_view own_pubkey) {
    nlohmann::json filter = {
        {"#p", nlohmann::json::array({own_pubkey})},
        {"limit", options.limit ? std::min(*options.limit, kMaxLimit) : kDefaultLimit},
    };
    if (options.since) filter["since"] = *options.since;
    if (options.types) {
        auto pieces = split_types(*options.types);
        for (const auto& piece : pieces) {
            if (!is_feed_type(piece)) {
                return std::unexpected(
                    CliError::user("invalid feed type " + sdk::quoted(piece) +
                                   " \u2014 must be one of: " + feed_type_list()));
            }
        }
        filter["feed_types"] = pieces;
    }
    return filter;
}

void order_newest_first(std::vector<nlohmann::json>& entries) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const nlohmann::json& a, const nlohmann::json& b) { return sort_key(a) > sort_key(b); });
}

std::string feed_output(std::string_view body, OutputFormat format) {
    std::vector<nlohmann::json> entries = events_or_empty(body);
    order_newest_first(entries);
    std::string normalized = normalize_events(entries);
    if (format == OutputFormat::Json) return normalized;
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    nlohmann::json parsed = nlohmann::json::parse(normalized, nullptr, false);
    if (parsed.is_array()) {
        for (const auto& event : parsed) {
            if (!event.is_object()) continue;
            nlohmann::ordered_json row;
            row["content"] = event.value("content", std::string());
            row["created_at"] = event.value("created_at", std::uint64_t{0});
            row["id"] = event.value("id", std::string());
            rows.push_back(std::move(row));
        }
    }
    return nostr::json_compact(rows);
}

std::expected<void, CliError> dispatch(const FeedCmd& command, KorvelClient& client,
                                       OutputFormat format, Output& out) {
    return cmd_get_feed(std::get<Get>(command), client, format, out);
}

}  // namespace korvel::cli::feed
