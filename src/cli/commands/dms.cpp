#include "cli/commands/dms.h"

#include <algorithm>

#include "cli/commands/write_common.h"
#include "cli/identifiers.h"
#include "cli/input.h"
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
constexpr std::size_t kMaxOpenPubkeys = 8;

std::expected<void, CliError> cmd_list_dms(const List& options, const KorvelClient& client,
                                           Output& out) {
    auto body = client.query_multi({list_filter(client.keys().public_key_hex(), options.limit)});
    if (!body) return std::unexpected(body.error());
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& record : events_or_empty(*body)) rows.push_back(list_row(record));
    out.line(nostr::json_compact(rows));
    return {};
}

std::expected<void, CliError> cmd_open_dm(const Open& options, const KorvelClient& client,
                                          Output& out) {
    if (options.pubkeys.empty() || options.pubkeys.size() > kMaxOpenPubkeys) {
        return std::unexpected(CliError::user("--pubkey: must provide 1-8 pubkeys"));
    }
    for (const auto& pubkey : options.pubkeys) {
        if (auto valid = validate_hex64(pubkey); !valid) return std::unexpected(valid.error());
    }
    const std::string proposed_id = nostr::uuid_v4();
    sdk::UnsignedEvent request;
    request.kind = sdk::kKindDmOpen;
    for (const auto& pubkey : options.pubkeys) request.tags.push_back({"p", pubkey});
    request.tags.push_back({"d", proposed_id});
    auto answer = sign_and_submit(client, request);
    if (!answer) return std::unexpected(answer.error());
    auto line = open_output(*answer, proposed_id);
    if (!line) return std::unexpected(line.error());
    out.line(*line);
    return {};
}

std::expected<void, CliError> cmd_add_member(const AddMember& options, const KorvelClient& client,
                                             Output& out) {
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    auto event = sdk::build_dm_add_member(*channel, options.pubkey);
    if (!event) return std::unexpected(sdk_error(event.error()));
    return publish_and_print(client, *event, out);
}

std::expected<void, CliError> cmd_hide(const Hide& options, const KorvelClient& client,
                                       Output& out) {
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    sdk::UnsignedEvent request;
    request.kind = sdk::kKindDmHide;
    request.tags.push_back({"h", channel->to_string()});
    return publish_and_print(client, request, out);
}

}  // namespace

void register_dms(Registrar<DmsCmd>& group) {
    auto& list = group.subcommand<List>("list", "List direct message conversations");
    list.option("--limit", &List::limit).help("Maximum number of results to return");

    auto& open = group.subcommand<Open>("open", "Open a new direct message with one or more users");
    open.option("--pubkey", &Open::pubkeys)
        .value_name("PUBKEYS")
        .help("User pubkey(s) to DM (64-char hex, 1-8)");

    auto& add =
        group.subcommand<AddMember>("add-member", "Add a member to an existing DM conversation");
    add.option("--channel", &AddMember::channel).help("DM conversation UUID");
    add.option("--pubkey", &AddMember::pubkey).help("User pubkey to add (64-char hex)");

    auto& hide = group.subcommand<Hide>("hide", "Hide a DM conversation from your DM list");
    hide.option("--channel", &Hide::channel).help("DM conversation UUID");
}

nlohmann::json list_filter(std::string_view own_pubkey, std::optional<std::uint32_t> limit) {
    return nlohmann::json{
        {"#p", nlohmann::json::array({own_pubkey})},
        {"kinds", nlohmann::json::array({sdk::kKindDmConversation})},
        {"limit", limit ? std::min(*limit, kMaxListLimit) : kDefaultListLimit},
    };
}

nlohmann::ordered_json list_row(const nlohmann::json& record) {
    std::uint64_t created_at = 0;
    std::string dm_id;
    nlohmann::ordered_json participants = nlohmann::ordered_json::array();
    if (record.is_object()) {
        auto time = record.find("created_at");
        if (time != record.end() && time->is_number_unsigned())
            created_at = time->get<std::uint64_t>();
        auto tags = record.find("tags");
        if (tags != record.end() && tags->is_array()) {
            bool have_d = false;
            for (const auto& tag : *tags) {
                if (!tag.is_array() || tag.empty() || !tag[0].is_string()) continue;
                const auto& name = tag[0].get_ref<const std::string&>();
                if (name == "d" && !have_d) {
                    have_d = true;
                    if (tag.size() > 1 && tag[1].is_string()) dm_id = tag[1].get<std::string>();
                } else if (name == "p" && tag.size() > 1 && tag[1].is_string()) {
                    participants.push_back(tag[1].get<std::string>());
                }
            }
        }
    }
    nlohmann::ordered_json row;
    row["created_at"] = created_at;
    row["dm_id"] = dm_id;
    row["participants"] = std::move(participants);
    return row;
}

std::expected<std::string, CliError> open_output(std::string_view body,
                                                 std::string_view proposed_id) {
    std::string dm_id(proposed_id);
    if (auto relay_id = extract_relay_response_field(body, "channel_id")) dm_id = *relay_id;
    nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (answer.is_discarded() || answer.is_null()) answer = nlohmann::json::object();
    if (!answer.is_object()) {
        return std::unexpected(CliError::other("unexpected relay answer to the DM open request: " +
                                               nostr::json_compact(answer)));
    }
    answer["dm_id"] = dm_id;
    if (!answer.contains("accepted")) answer["accepted"] = true;
    return nostr::json_compact(answer);
}

std::expected<void, CliError> dispatch(const DmsCmd& command, KorvelClient& client, OutputFormat,
                                       Output& out) {
    if (const auto* list = std::get_if<List>(&command)) return cmd_list_dms(*list, client, out);
    if (const auto* open = std::get_if<Open>(&command)) return cmd_open_dm(*open, client, out);
    if (const auto* add = std::get_if<AddMember>(&command))
        return cmd_add_member(*add, client, out);
    return cmd_hide(std::get<Hide>(command), client, out);
}

}  // namespace korvel::cli::dms
