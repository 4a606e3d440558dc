/*
 * Lists, opens, extends and hides direct message conversations. Listing sends one query and has
 * each record of the answer written as a row; the other three check their arguments, have the sdk
 * build an event and submit it, returning at the first step that fails. Opening differs from the
 * other two writes in that it reshapes the relay's answer before printing, because the
 * conversation's id may come from the relay.
 */
#include "cli/commands/dms.h"

#include <algorithm>
#include <array>

#include "cli/identifiers.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "cli/record_rows.h"
#include "client/answer.h"
#include "client/client.h"
#include "client/write_reply.h"
#include "nostr/json.h"
#include "nostr/random.h"
#include "sdk/channel.h"
#include "sdk/kinds.h"

namespace korvel::cli::dms {

namespace {

constexpr std::uint32_t kDefaultListLimit = 50;
constexpr std::uint32_t kMaxListLimit = 200;
// The help of --pubkey and the error text in run_open spell this number out, so all three change
// together.
constexpr std::size_t kMaxOpenPubkeys = 8;

}  // namespace

void register_dms(Group& group) {
    auto& list =
        group.subcommand<ListOptions>("list", "List direct message conversations", &run_list);
    list.option("--limit", &ListOptions::limit).help("Maximum number of results to return");

    auto& open = group.subcommand<OpenOptions>(
        "open", "Open a new direct message with one or more users", &run_open);
    open.option("--pubkey", &OpenOptions::pubkeys)
        .value_name("PUBKEYS")
        .help("User pubkey(s) to DM (64-char hex, 1-8)");

    auto& add = group.subcommand<AddMemberOptions>(
        "add-member", "Add a member to an existing DM conversation", &run_add_member);
    add.option("--channel", &AddMemberOptions::channel).help("DM conversation UUID");
    add.option("--pubkey", &AddMemberOptions::pubkey).help("User pubkey to add (64-char hex)");

    auto& hide = group.subcommand<HideOptions>("hide", "Hide a DM conversation from your DM list",
                                               &run_hide);
    hide.option("--channel", &HideOptions::channel).help("DM conversation UUID");
}

std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    auto body = client.query_multi({list_filter(client.keys().public_key_hex(), options.limit)});
    if (!body) return std::unexpected(body.error());
    // A relay may ignore the limit: no record is kept.
    write_record_rows(*body, &write_list_row, ctx.out);
    return {};
}

std::expected<void, CliError> run_open(const OpenOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    // Both 0 and 9 keys are refused here, before an id is drawn or anything is sent. A key given
    // twice counts twice.
    if (options.pubkeys.empty() || options.pubkeys.size() > kMaxOpenPubkeys) {
        return std::unexpected(CliError::user("--pubkey: must provide 1-8 pubkeys"));
    }
    for (const auto& pubkey : options.pubkeys) {
        if (auto valid = validate_hex64(pubkey); !valid) return std::unexpected(valid.error());
    }
    // Drawn up front because it is used twice: in the event as the proposal, and in open_output as
    // the id to print when the relay names none.
    const std::string proposed_id = nostr::uuid_v4();
    auto request = sdk::build_dm_open(options.pubkeys, proposed_id);
    if (!request) return std::unexpected(sdk_error(request.error()));
    auto answer = sign_and_submit(client, *request);
    if (!answer) return std::unexpected(answer.error());
    // The request has been submitted by now, so an error from here on does not mean that no
    // conversation was opened.
    auto line = open_output(*answer, proposed_id);
    if (!line) return std::unexpected(line.error());
    ctx.out.line(*line);
    return {};
}

std::expected<void, CliError> run_add_member(const AddMemberOptions& options, KorvelClient& client,
                                             const RunContext& ctx) {
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    auto event = sdk::build_dm_add_member(*channel, options.pubkey);
    if (!event) return std::unexpected(sdk_error(event.error()));
    return publish_and_print(client, *event, ctx.out);
}

std::expected<void, CliError> run_hide(const HideOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    auto request = sdk::build_dm_hide(*channel);
    if (!request) return std::unexpected(sdk_error(request.error()));
    return publish_and_print(client, *request, ctx.out);
}

// The limit falls back to the default only when absent; a given one is merely capped. Absent gives
// 50, 500 gives 200, and 0 stays 0.
nlohmann::json list_filter(std::string_view own_pubkey, std::optional<std::uint32_t> limit) {
    return nlohmann::json{
        {"#p", nlohmann::json::array({own_pubkey})},
        {"kinds", nlohmann::json::array({sdk::kKindDmConversation})},
        {"limit", limit ? std::min(*limit, kMaxListLimit) : kDefaultListLimit},
    };
}

// Writes the row by hand in a fixed key order, without building a tree. A record without a usable
// created_at gets 0.
void write_list_row(nostr::JsonValue record, nostr::JsonWriter& out) {
    const EventFields fields = read_event_fields(record);
    out.put("{\"created_at\":");
    out.put_unsigned(unsigned_or_zero(fields.created_at));
    out.put(",\"dm_id\":");
    nostr::write_json_string(first_tag_value(fields.tags, "d"), out);
    out.put(",\"participants\":[");
    bool first = true;
    each_tag(fields.tags, [&](const EventTag& tag) {
        // Skipped tags return before the comma is written, which keeps the array well formed: the
        // tags p A, a bare p and p B give A,B.
        if (!tag.named("p") || !tag.has_string(1)) return;
        if (!first) out.put(',');
        first = false;
        nostr::write_json(tag.values[1], out);
    });
    out.put("]}");
}

std::expected<std::string, CliError> open_output(std::string_view body,
                                                 std::string_view proposed_id) {
    std::string dm_id(proposed_id);
    // Looked up in the raw body, before it is checked as JSON; the proposed id stands unless a
    // channel_id is found.
    if (auto relay_id = extract_relay_response_field(body, "channel_id")) dm_id = *relay_id;
    std::string line;
    nostr::JsonWriter out(nostr::drain_into_string, &line);
    auto answer = nostr::check_json(body);
    // Not JSON, or null: an empty object.
    const nostr::JsonValue value =
        answer && answer->kind() != nostr::JsonKind::Null ? *answer : nostr::JsonValue();
    // An absent value passes, since it stands for the empty object; an array, string, number or
    // boolean is refused and quoted in the error.
    if (value.present() && !value.is_object()) {
        nostr::write_json(value, out);
        // The writer may still hold text, so line is complete only after the flush, here and
        // below.
        out.flush();
        return std::unexpected(
            CliError::other("unexpected relay answer to the DM open request: " + line));
    }
    // Member values are JSON text, so the id is quoted and escaped first, while the literal true
    // below already is JSON.
    const std::string id = nostr::json_string_text(dm_id);
    const std::array<nostr::JsonMember, 1> set{{{"dm_id", id}}};
    const std::array<nostr::JsonMember, 1> defaults{{{"accepted", "true"}}};
    // Members in set replace the answer's own, those in defaults only fill gaps:
    // {"accepted":false} keeps its false and gains dm_id.
    nostr::write_json_object(value, set, defaults, out);
    out.flush();
    return line;
}

}  // namespace korvel::cli::dms
