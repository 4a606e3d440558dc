#include "cli/commands/reactions.h"

#include <algorithm>
#include <map>

#include "cli/identifiers.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/client.h"
#include "client/event_readers.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "sdk/kinds.h"
#include "sdk/message_reaction.h"

namespace korvel::cli::reactions {

namespace {

constexpr std::string_view kEventHelp = "Event ID (64-char hex)";

nlohmann::json reactions_filter(std::string_view event) {
    return nlohmann::json{{"#e", nlohmann::json::array({event})},
                          {"kinds", nlohmann::json::array({sdk::kKindReaction})}};
}

}  // namespace

std::expected<void, CliError> run_add(const AddOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_hex64(options.event); !valid) return std::unexpected(valid.error());
    auto target = nostr::from_hex32(options.event);
    if (!target)
        return std::unexpected(CliError::user("invalid event ID: " + target.error().message));
    auto event = options.emoji_url
                     ? sdk::build_custom_emoji_reaction(*target, options.emoji, *options.emoji_url)
                     : sdk::build_reaction(*target, options.emoji);
    if (!event) {
        const char* builder = options.emoji_url ? "build_custom_emoji_reaction" : "build_reaction";
        return std::unexpected(builder_failed(builder, event.error()));
    }
    return publish_and_print(client, *event, ctx.out);
}

std::expected<void, CliError> run_remove(const RemoveOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (auto valid = validate_hex64(options.event); !valid) return std::unexpected(valid.error());
    nlohmann::json filter = reactions_filter(options.event);
    filter["authors"] = nlohmann::json::array({client.keys().public_key_hex()});
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    auto reaction_id = find_own_reaction(*body, options.emoji, options.event);
    if (!reaction_id) return std::unexpected(reaction_id.error());
    auto reaction = nostr::from_hex32(*reaction_id);
    if (!reaction)
        return std::unexpected(
            CliError::other("invalid reaction event ID: " + reaction.error().message));
    auto event = sdk::build_remove_reaction(*reaction);
    if (!event) return std::unexpected(builder_failed("build_remove_reaction", event.error()));
    return publish_and_print(client, *event, ctx.out);
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_hex64(options.event); !valid) return std::unexpected(valid.error());
    auto body = client.query_multi({reactions_filter(options.event)});
    if (!body) return std::unexpected(body.error());
    auto summary = reactions_summary(*body);
    if (!summary) return std::unexpected(summary.error());
    ctx.out.line(*summary);
    return {};
}

void register_reactions(Group& group) {
    auto& add = group.subcommand<AddOptions>("add", "Add an emoji reaction to a message", &run_add);
    add.option("--event", &AddOptions::event).help(std::string(kEventHelp));
    add.option("--emoji", &AddOptions::emoji)
        .help("Emoji character (e.g. '\U0001F44D') or custom emoji shortcode");
    add.option("--emoji-url", &AddOptions::emoji_url)
        .help("Image URL for a custom emoji reaction; when set, content becomes `:shortcode:`");

    auto& remove = group.subcommand<RemoveOptions>(
        "remove", "Remove an emoji reaction from a message", &run_remove);
    remove.option("--event", &RemoveOptions::event).help(std::string(kEventHelp));
    remove.option("--emoji", &RemoveOptions::emoji).help("Emoji character to remove");

    auto& get = group.subcommand<GetOptions>("get", "List reactions on a message", &run_get);
    get.option("--event", &GetOptions::event).help(std::string(kEventHelp));
}

std::expected<std::string, CliError> find_own_reaction(std::string_view body,
                                                       std::string_view emoji,
                                                       std::string_view event) {
    auto answer = read_answer(body);
    if (!answer)
        return std::unexpected(answer_error(answer.error(), "failed to parse reactions query: "));
    if (!answer->is_array)
        return std::unexpected(CliError::other("reactions query response is not an array"));
    for (const auto& reaction : answer->events) {
        if (!reaction.is_object()) continue;
        auto content = reaction.find("content");
        if (content == reaction.end() || !content->is_string() ||
            content->get_ref<const std::string&>() != emoji) {
            continue;
        }
        auto id = reaction.find("id");
        if (id != reaction.end() && id->is_string()) return id->get<std::string>();
        break;
    }
    return std::unexpected(CliError::other("no reaction with emoji '" + std::string(emoji) +
                                           "' found for your pubkey on event " +
                                           std::string(event)));
}

std::expected<std::string, CliError> reactions_summary(std::string_view body) {
    auto reactions = answer_events(body);
    if (!reactions) return std::unexpected(reactions.error());
    // std::map orders its keys by byte, which is the order printed.
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& reaction : *reactions) {
        std::string emoji = "+";
        std::string pubkey;
        if (reaction.is_object()) {
            auto content = reaction.find("content");
            if (content != reaction.end() && content->is_string() &&
                !content->get_ref<const std::string&>().empty()) {
                emoji = content->get<std::string>();
            }
            auto author = reaction.find("pubkey");
            if (author != reaction.end() && author->is_string())
                pubkey = author->get<std::string>();
        }
        groups[emoji].push_back(std::move(pubkey));
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto& [emoji, pubkeys] : groups) {
        nlohmann::ordered_json entry;
        entry["count"] = pubkeys.size();
        entry["emoji"] = emoji;
        entry["pubkeys"] = std::move(pubkeys);
        list.push_back(std::move(entry));
    }
    nlohmann::ordered_json summary;
    summary["reactions"] = std::move(list);
    return nostr::json_compact(summary);
}

}  // namespace korvel::cli::reactions
