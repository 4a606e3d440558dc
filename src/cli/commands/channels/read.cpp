/*
 * Answers the four reading verbs of the group by asking the relay for channel metadata or member
 * lists and printing JSON to the run's output. list and search page through many records, while
 * get and members check the channel's UUID and ask for a single event. The readers declared in
 * records.h take an event where it lies in the answer, so the answer must outlive whatever points
 * into it. In each verb the last error return comes before the first byte is written, so a failed
 * query leaves no half array.
 */
#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/channels/ops.h"
#include "cli/commands/channels/records.h"
#include "cli/event_output.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "client/answer.h"
#include "client/client.h"
#include "nostr/json.h"
#include "sdk/checks.h"
#include "sdk/checks_unicode.h"
#include "sdk/kinds.h"

namespace korvel::cli::channels {

namespace {

using nlohmann::json;

// Used when --limit is not given, for the member-list query and the channel query alike.
constexpr std::uint32_t kDefaultListLimit = 500;

// A relay filter takes arrays for "#d" and "kinds" even for one value, hence the explicit
// json::array.
json one_channel_filter(const std::string& channel, sdk::EventKind kind) {
    return json{{"#d", json::array({channel})}, {"kinds", json::array({kind})}, {"limit", 1}};
}

}  // namespace

std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    const OutputFormat format = ctx.format;
    const std::uint32_t maximum = options.limit.value_or(kDefaultListLimit);
    json filter = {{"kinds", json::array({sdk::kKindChannelMetadata})}};
    // Membership takes two queries: first the member lists with the client's own key in a "p" tag,
    // then the metadata of the channels named by their "d" tags. With lists for c1 and c2 the
    // second filter gains "#d":["c1","c2"].
    if (options.member) {
        const json lists_filter = {{"#p", json::array({client.keys().public_key_hex()})},
                                   {"kinds", json::array({sdk::kKindMemberList})}};
        json channel_ids = json::array();
        {
            // Only the channel's id is kept of each member list: the lists
            // themselves, of thousands of members each, are let go.
            auto lists = client.query_pages(lists_filter, maximum);
            if (!lists) return std::unexpected(lists.error());
            lists->each_event([&channel_ids](nostr::JsonValue list) {
                std::string id = first_tag_value(read_event_fields(list).tags, "d");
                if (!id.empty()) channel_ids.push_back(std::move(id));
            });
        }
        // Without this return a client in no channel would go on to a second query with an empty
        // id list.
        if (channel_ids.empty()) {
            ctx.out.line("[]");
            return {};
        }
        filter["#d"] = std::move(channel_ids);
    }
    auto records = client.query_pages(filter, maximum);
    if (!records) return std::unexpected(records.error());

    // Each channel is written as it is read.
    OutputWriter out(ctx.out);
    out->put('[');
    bool first = true;
    records->each_event([&](nostr::JsonValue event) {
        const ChannelRecord record = read_channel_record(event);
        // A record must carry the marker asked for: one with neither marker is left out under both
        // values and printed only when no visibility is given. The test runs after the query, so
        // the maximum counts records before it.
        if (options.visibility &&
            !(*options.visibility == ChannelVisibility::Open ? record.marked_public
                                                             : record.marked_private)) {
            return;
        }
        if (!first) out->put(',');
        first = false;
        if (format == OutputFormat::Compact) {
            out->put("{\"channel_id\":");
            nostr::write_json_string(record.channel_id, *out);
            out->put(",\"name\":");
            nostr::write_json_string(record.name, *out);
        } else {
            record.write_metadata(*out);
        }
        out->put('}');
    });
    out->put("]\n");
    return {};
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_uuid(options.channel); !valid) return std::unexpected(valid.error());
    auto answer =
        client.query_multi({one_channel_filter(options.channel, sdk::kKindChannelMetadata)});
    if (!answer) return std::unexpected(answer.error());
    // An answer that is not a JSON array holds no record.
    auto root = nostr::check_json(*answer);
    const nostr::JsonValue event = root ? first_event(*root) : nostr::JsonValue();
    if (!event.present()) {
        ctx.out.line("null");
        return {};
    }
    OutputWriter out(ctx.out);
    read_channel_record(event).write_metadata(*out);
    out->put(",\"pubkey\":");
    nostr::write_json_string(read_event_fields(event).pubkey.string().value_or(""), *out);
    out->put("}\n");
    return {};
}

std::expected<void, CliError> run_search(const SearchOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (sdk::unicode::trim(options.query).empty()) {
        return std::unexpected(CliError::user("--query cannot be empty"));
    }
    const std::string needle = sdk::lower_ascii(options.query);
    auto records = client.query_pages(json{{"kinds", json::array({sdk::kKindChannelMetadata})}},
                                      options.limit);
    if (!records) return std::unexpected(records.error());
    // The channels found, each kept as where its event lies and the two
    // texts it is ordered by (as they lie, unless they must be decoded),
    // then sorted and each summary read again as it is written.
    struct Found {
        std::string_view name;
        std::string_view channel_id;
        nostr::JsonValue event;
    };
    std::vector<Found> found;
    // A deque leaves its elements in place as it grows. A vector would move its strings, and the
    // views held in `found` could dangle.
    std::deque<std::string> decoded;  // the texts that are not as they lie
    // Returns a view equal to `text` that outlives the summary it came from. A plain name such as
    // dev is found in the event's raw text and costs no copy; a"b lies there with a backslash, is
    // not found, and is stored in `decoded`. Where the match lies does not matter, since only its
    // bytes are compared.
    auto kept = [&decoded](const std::string& text, nostr::JsonValue event) -> std::string_view {
        const std::string_view raw = event.text();
        const std::size_t at = raw.find(text);
        if (!text.empty() && at != std::string_view::npos) return raw.substr(at, text.size());
        return decoded.emplace_back(text);
    };
    records->each_event([&](nostr::JsonValue event) {
        auto summary = ChannelSummary::from_event(event);
        if (!summary) return;
        if (summary->archived && !options.include_archived) return;
        if (!name_matches(summary->name, needle, options.exact)) return;
        found.push_back({kept(summary->name, event), kept(summary->channel_id, event), event});
    });
    // Names compare byte by byte, so "Zeta" comes before "alpha"; equal names fall back to the
    // channel id.
    std::ranges::stable_sort(found, [](const Found& a, const Found& b) {
        return a.name != b.name ? a.name < b.name : a.channel_id < b.channel_id;
    });
    OutputWriter out(ctx.out);
    out->put('[');
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0) out->put(',');
        // from_event has already succeeded on this same event, so its result is dereferenced
        // without a test.
        ChannelSummary::from_event(found[i].event)->write(*out);
    }
    out->put("]\n");
    return {};
}

std::expected<void, CliError> run_members(const MembersOptions& options, KorvelClient& client,
                                          const RunContext& ctx) {
    if (auto valid = validate_uuid(options.channel); !valid) return std::unexpected(valid.error());
    auto answer = client.query_multi({one_channel_filter(options.channel, sdk::kKindMemberList)});
    if (!answer) return std::unexpected(answer.error());
    OutputWriter out(ctx.out);
    write_members(*answer, *out);
    out->put('\n');
    return {};
}

}  // namespace korvel::cli::channels
