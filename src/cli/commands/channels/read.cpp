#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/channels/ops.h"
#include "cli/commands/channels/records.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "client/client.h"
#include "client/held_answer.h"
#include "nostr/json.h"
#include "sdk/checks.h"
#include "sdk/checks_unicode.h"
#include "sdk/kinds.h"

namespace korvel::cli::channels {

namespace {

using nlohmann::json;

constexpr std::uint32_t kDefaultListLimit = 500;

json one_channel_filter(const std::string& channel, sdk::EventKind kind) {
    return json{{"#d", json::array({channel})}, {"kinds", json::array({kind})}, {"limit", 1}};
}

}  // namespace

std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    const OutputFormat format = ctx.format;
    Output& out = ctx.out;
    const std::uint32_t maximum = options.limit.value_or(kDefaultListLimit);
    json filter = {{"kinds", json::array({sdk::kKindChannelMetadata})}};
    if (options.member) {
        const json lists_filter = {{"#p", json::array({client.keys().public_key_hex()})},
                                   {"kinds", json::array({sdk::kKindMemberList})}};
        json channel_ids = json::array();
        // Only the channel's id is kept of each member list: the lists
        // themselves, of thousands of members each, are passed by.
        auto lists = client.query_held_pages(lists_filter, maximum,
                                             [&channel_ids](const HeldElement& list, HeldEvent&) {
                                                 std::string id = first_tag_value(list.text, "d");
                                                 if (!id.empty())
                                                     channel_ids.push_back(std::move(id));
                                                 return false;
                                             });
        if (!lists) return std::unexpected(lists.error());
        if (channel_ids.empty()) {
            out.line("[]");
            return {};
        }
        filter["#d"] = std::move(channel_ids);
    }
    auto records = client.query_held_pages(filter, maximum);
    if (!records) return std::unexpected(records.error());

    // Each channel is written as it is read again.
    out.write("[");
    bool first = true;
    for (const auto& event : records->events()) {
        const ChannelRecord record = read_channel_record(records->text(event));
        if (options.visibility &&
            !(*options.visibility == ChannelVisibility::Open ? record.marked_public
                                                             : record.marked_private)) {
            continue;
        }
        if (!first) out.write(",");
        first = false;
        if (format == OutputFormat::Compact) {
            nlohmann::ordered_json entry;
            entry["channel_id"] = record.channel_id;
            entry["name"] = record.name;
            out.write(nostr::json_compact(entry));
        } else {
            out.write(nostr::json_compact(record.metadata()));
        }
    }
    out.write("]\n");
    return {};
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_uuid(options.channel); !valid) return std::unexpected(valid.error());
    auto records =
        client.query_held({one_channel_filter(options.channel, sdk::kKindChannelMetadata)});
    if (!records) return std::unexpected(records.error());
    if (records->empty()) {
        ctx.out.line("null");
        return {};
    }
    const std::string_view event = records->text(records->events().front());
    json metadata = read_channel_record(event).metadata();
    metadata["pubkey"] = read_event_head(event).pubkey;
    ctx.out.line(nostr::json_compact(metadata));
    return {};
}

std::expected<void, CliError> run_search(const SearchOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (sdk::unicode::trim(options.query).empty()) {
        return std::unexpected(CliError::user("--query cannot be empty"));
    }
    const std::string needle = sdk::lower_ascii(options.query);
    // A channel is kept only when it is found; its summary is read again
    // when it is written, so nothing the size of the answer is held beside it.
    std::vector<std::pair<std::string, std::string>> keys;  // name, channel id
    auto records = client.query_held_pages(
        json{{"kinds", json::array({sdk::kKindChannelMetadata})}}, options.limit,
        [&](const HeldElement& event, HeldEvent&) {
            auto summary = ChannelSummary::from_event(event.text);
            if (!summary) return false;
            if (summary->archived && !options.include_archived) return false;
            if (!name_matches(summary->name, needle, options.exact)) return false;
            keys.emplace_back(std::move(summary->name), std::move(summary->channel_id));
            return true;
        });
    if (!records) return std::unexpected(records.error());

    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order,
                             [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    keys = {};
    ctx.out.write("[");
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto summary = ChannelSummary::from_event(records->text(records->events()[order[i]]));
        if (i > 0) ctx.out.write(",");
        ctx.out.write(nostr::json_compact(summary->to_json()));
    }
    ctx.out.write("]\n");
    return {};
}

std::expected<void, CliError> run_members(const MembersOptions& options, KorvelClient& client,
                                          const RunContext& ctx) {
    if (auto valid = validate_uuid(options.channel); !valid) return std::unexpected(valid.error());
    auto lists = client.query_held({one_channel_filter(options.channel, sdk::kKindMemberList)});
    if (!lists) return std::unexpected(lists.error());
    // Each member is written as its tag is read: a list of many thousands
    // is never held as a tree, nor as its printed text.
    ctx.out.write("[");
    if (!lists->empty()) {
        bool first = true;
        walk_p_tags(lists->text(lists->events().front()),
                    [&](std::string_view pubkey, std::string_view role) {
                        if (!first) ctx.out.write(",");
                        first = false;
                        ctx.out.write(member_text(pubkey, role));
                    });
    }
    ctx.out.write("]\n");
    return {};
}

}  // namespace korvel::cli::channels
