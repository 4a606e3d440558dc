#include "cli/commands/reactions.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include "cli/identifiers.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/client.h"
#include "client/event_readers.h"
#include "client/event_strings.h"
#include "client/held_answer.h"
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
    auto reaction_id = find_own_reaction(std::move(*body), options.emoji, options.event);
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
    auto summary = reactions_summary(std::move(*body));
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

namespace {

// The answer read whole, each element handed to `take` as its content,
// author and id; no event is kept.
std::expected<PageRead, nostr::JsonReadError> read_reactions(
    std::string body,
    const std::function<void(std::optional<std::string>& content,
                             std::optional<std::string>& pubkey, std::optional<std::string>& id)>&
        take) {
    static constexpr std::array<std::string_view, 3> kMembers{"content", "pubkey", "id"};
    HeldAnswer answer;
    return answer.add_page(
        std::move(body),
        [&take](const HeldElement& element, HeldEvent&) {
            auto [content, pubkey, id] = read_event_strings(element.text, kMembers);
            take(content, pubkey, id);
            return false;
        },
        // An element that is no event is a reaction without values.
        [&take](std::string_view) {
            std::optional<std::string> none;
            take(none, none, none);
        });
}

// The pubkeys of one emoji's reactions, in answer order, kept as runs of
// one author in a shared text: an answer of a million reactions by no one
// costs one run.
struct Authors {
    struct Run {
        std::size_t offset = 0;
        std::size_t length = 0;
        std::size_t count = 0;
    };
    std::vector<Run> runs;
    std::size_t count = 0;
};

}  // namespace

std::expected<std::string, CliError> find_own_reaction(std::string body, std::string_view emoji,
                                                       std::string_view event) {
    bool found = false;
    std::optional<std::string> reaction_id;
    auto read = read_reactions(std::move(body), [&](auto& content, auto&, auto& id) {
        if (found || content != emoji) return;
        found = true;
        reaction_id = std::move(id);
    });
    if (!read)
        return std::unexpected(answer_error(read.error(), "failed to parse reactions query: "));
    if (!read->is_array)
        return std::unexpected(CliError::other("reactions query response is not an array"));
    if (reaction_id) return std::move(*reaction_id);
    return std::unexpected(CliError::other("no reaction with emoji '" + std::string(emoji) +
                                           "' found for your pubkey on event " +
                                           std::string(event)));
}

std::expected<std::string, CliError> reactions_summary(std::string body) {
    // std::map orders its keys by byte, which is the order printed.
    std::map<std::string, Authors> groups;
    std::string pubkeys;
    auto read = read_reactions(std::move(body), [&](auto& content, auto& pubkey, auto&) {
        std::string emoji = content && !content->empty() ? std::move(*content) : "+";
        Authors& authors = groups[std::move(emoji)];
        const std::string_view author = pubkey ? std::string_view(*pubkey) : std::string_view();
        ++authors.count;
        if (!authors.runs.empty()) {
            Authors::Run& last = authors.runs.back();
            if (std::string_view(pubkeys).substr(last.offset, last.length) == author) {
                ++last.count;
                return;
            }
        }
        authors.runs.push_back({pubkeys.size(), author.size(), 1});
        pubkeys += author;
    });
    // Only an answer too large to read is an error; any other is no reactions.
    if (!read && read.error().over_budget)
        return std::unexpected(answer_too_large(read.error().text));
    if (!read || !read->is_array) groups.clear();
    std::string summary = R"({"reactions":[)";
    bool first = true;
    for (const auto& [emoji, authors] : groups) {
        summary += first ? "{\"count\":" : ",{\"count\":";
        first = false;
        summary += std::to_string(authors.count);
        summary += ",\"emoji\":";
        summary += nostr::json_compact(nlohmann::json(emoji));
        summary += ",\"pubkeys\":[";
        bool first_key = true;
        for (const auto& run : authors.runs) {
            const std::string author =
                nostr::json_compact(nlohmann::json(pubkeys.substr(run.offset, run.length)));
            for (std::size_t i = 0; i < run.count; ++i) {
                if (!first_key) summary += ',';
                first_key = false;
                summary += author;
            }
        }
        summary += "]}";
    }
    return summary += "]}";
}

}  // namespace korvel::cli::reactions
