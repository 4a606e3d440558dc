#include <algorithm>

#include "cli/commands/channels/ops.h"
#include "cli/commands/channels/records.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "client/client.h"
#include "client/event_readers.h"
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
        auto lists = client.query_paginated(lists_filter, maximum);
        if (!lists) return std::unexpected(lists.error());
        json channel_ids = json::array();
        for (const auto& event : *lists) {
            std::string id = extract_d_tag(event);
            if (!id.empty()) channel_ids.push_back(std::move(id));
        }
        if (channel_ids.empty()) {
            out.line("[]");
            return {};
        }
        filter["#d"] = std::move(channel_ids);
    }
    auto events = client.query_paginated(filter, maximum);
    if (!events) return std::unexpected(events.error());

    std::optional<std::string_view> marker;
    if (options.visibility) {
        marker = *options.visibility == ChannelVisibility::Open ? "public" : "private";
    }
    json channels = json::array();
    nlohmann::ordered_json brief = nlohmann::ordered_json::array();
    for (const auto& event : *events) {
        if (marker && !has_visibility_marker(event, *marker)) continue;
        json metadata = extract_channel_metadata(event);
        if (format == OutputFormat::Compact) {
            nlohmann::ordered_json entry;
            entry["channel_id"] = metadata["channel_id"];
            entry["name"] = metadata["name"];
            brief.push_back(std::move(entry));
        } else {
            channels.push_back(std::move(metadata));
        }
    }
    out.line(format == OutputFormat::Compact ? nostr::json_compact(brief)
                                             : nostr::json_compact(channels));
    return {};
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_uuid(options.channel); !valid) return std::unexpected(valid.error());
    auto events =
        client.query_events({one_channel_filter(options.channel, sdk::kKindChannelMetadata)});
    if (!events) return std::unexpected(events.error());
    if (events->empty()) {
        ctx.out.line("null");
        return {};
    }
    const json& event = events->front();
    json metadata = extract_channel_metadata(event);
    metadata["pubkey"] = string_field(event, "pubkey");
    ctx.out.line(nostr::json_compact(metadata));
    return {};
}

std::expected<void, CliError> run_search(const SearchOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (sdk::unicode::trim(options.query).empty()) {
        return std::unexpected(CliError::user("--query cannot be empty"));
    }
    auto events = client.query_paginated(json{{"kinds", json::array({sdk::kKindChannelMetadata})}},
                                         options.limit);
    if (!events) return std::unexpected(events.error());

    const std::string needle = sdk::lower_ascii(options.query);
    std::vector<ChannelSummary> found;
    for (const auto& event : *events) {
        auto summary = ChannelSummary::from_event(event);
        if (!summary) continue;
        if (summary->archived && !options.include_archived) continue;
        if (!name_matches(summary->name, needle, options.exact)) continue;
        found.push_back(std::move(*summary));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const ChannelSummary& a, const ChannelSummary& b) {
                         if (a.name != b.name) return a.name < b.name;
                         return a.channel_id < b.channel_id;
                     });
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& summary : found) list.push_back(summary.to_json());
    ctx.out.line(nostr::json_compact(list));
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
