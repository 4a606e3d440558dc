/*
 * Adds, removes and lists emoji reactions on one message. The run functions check the event id
 * before they build or query anything. Adding publishes directly, but removing first has to find
 * the caller's own reaction in a query answer, because the removal event names the reaction's id
 * and not the message's. Listing groups the answer by emoji and writes the JSON piece by piece,
 * without building a document first. find_own_reaction and write_reactions_summary take the raw
 * answer text and need no client.
 */
#include "cli/commands/reactions.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include "cli/event_output.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/answer.h"
#include "client/client.h"
#include "nostr/event.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "sdk/kinds.h"
#include "sdk/message_reaction.h"

namespace korvel::cli::reactions {

namespace {

constexpr std::string_view kEventHelp = "Event ID (64-char hex)";

// Matches reaction events whose "e" tag names the message. `get` uses it as it is, for all
// authors; `remove` narrows it further.
nlohmann::json reactions_filter(std::string_view event) {
    return nlohmann::json{{"#e", nlohmann::json::array({event})},
                          {"kinds", nlohmann::json::array({sdk::kKindReaction})}};
}

}  // namespace

std::expected<void, CliError> run_add(const AddOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_hex64(options.event); !valid) return std::unexpected(valid.error());
    // The check above works on the text; this turns it into the binary id that the builders take.
    auto target = nostr::from_hex32(options.event);
    if (!target)
        return std::unexpected(CliError::user("invalid event ID: " + target.error().message));
    // The presence of a URL, not the form of the emoji text, selects the custom emoji builder.
    auto event = options.emoji_url
                     ? sdk::build_custom_emoji_reaction(*target, options.emoji, *options.emoji_url)
                     : sdk::build_reaction(*target, options.emoji);
    if (!event) {
        // Repeats the choice made above so that the error names the builder that actually failed.
        const char* builder = options.emoji_url ? "build_custom_emoji_reaction" : "build_reaction";
        return std::unexpected(builder_failed(builder, event.error()));
    }
    return publish_and_print(client, *event, ctx.out);
}

// Two ids are in play: options.event is the message, and reaction_id is the caller's reaction to
// it. Only the second goes into the removal event.
std::expected<void, CliError> run_remove(const RemoveOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (auto valid = validate_hex64(options.event); !valid) return std::unexpected(valid.error());
    nlohmann::json filter = reactions_filter(options.event);
    // Restricts the answer to the caller's key. find_own_reaction compares only the emoji and
    // relies on this filter for the "own" part.
    filter["authors"] = nlohmann::json::array({client.keys().public_key_hex()});
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    auto reaction_id = find_own_reaction(*body, options.emoji, options.event);
    if (!reaction_id) return std::unexpected(reaction_id.error());
    // The id comes from the relay's answer and not from the user, so a malformed one is reported
    // as Other and not as a user error.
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
    OutputWriter out(ctx.out);
    // Writes no line end itself, so the newline follows here and completes the output line.
    write_reactions_summary(*body, *out);
    out->put('\n');
    return {};
}

// Ties the option structs to the run functions above. No --event or --emoji rule is set here, so
// the values are checked when the command runs.
void register_reactions(Group& group) {
    auto& add = group.subcommand<AddOptions>("add", "Add an emoji reaction to a message", &run_add);
    add.option("--event", &AddOptions::event).help(std::string(kEventHelp));
    add.option("--emoji", &AddOptions::emoji)
        .help("Emoji character (e.g. '\U0001F44D') or custom emoji shortcode");
    // Optional; its presence is what switches run_add to the custom emoji builder.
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

// The pubkeys of one emoji's reactions, in answer order, kept as runs of
// one author in a shared text: an answer of a million reactions by no one
// costs one run.
struct Authors {
    // A slice of the shared text plus the number of times it repeats in a row. Offsets are stored
    // instead of string views because the shared text may move in memory as it grows.
    struct Run {
        std::size_t offset = 0;
        std::size_t length = 0;
        std::size_t count = 0;
    };
    std::vector<Run> runs;
    // The total over all runs, kept up to date so that it can be printed before the pubkeys.
    std::size_t count = 0;
};

}  // namespace

std::expected<std::string, CliError> find_own_reaction(std::string_view body,
                                                       std::string_view emoji,
                                                       std::string_view event) {
    // Text that is not JSON and JSON that is not an array are separate errors, so neither is
    // mistaken for "no reaction found".
    auto answer = nostr::check_json(body);
    if (!answer)
        return std::unexpected(
            CliError::other("failed to parse reactions query: " + answer.error()));
    if (!answer->is_array())
        return std::unexpected(CliError::other("reactions query response is not an array"));
    std::optional<std::string> reaction_id;
    each_event(*answer, [&](nostr::JsonValue reaction) {
        const EventFields fields = read_event_fields(reaction);
        // Returning true moves on to the next event and false ends the walk, so the first match in
        // answer order is taken. The content must equal the given emoji in full.
        if (!fields.content.string_equals(emoji)) return true;
        reaction_id = fields.id.string();
        return false;
    });
    if (reaction_id) return std::move(*reaction_id);
    return std::unexpected(CliError::other("no reaction with emoji '" + std::string(emoji) +
                                           "' found for your pubkey on event " +
                                           std::string(event)));
}

// Works in two phases: it first gathers the groups, then prints them, because a count is printed
// before its pubkeys and is known only at the end. Authors a, a, b on one emoji give "count":3 and
// "pubkeys":["a","a","b"]. An author who appears twice is listed twice, so the count always equals
// the length of the list.
void write_reactions_summary(std::string_view body, nostr::JsonWriter& out) {
    // std::map orders its keys by byte, which is the order printed.
    std::map<std::string, Authors, std::less<>> groups;
    // Holds the pubkey text of all groups one after another; runs refer to it by offset.
    std::string pubkeys;
    // One buffer serves both the emoji and the author. The emoji view may point into it, so it
    // must not be used once the author has been read.
    std::string scratch;
    auto answer = nostr::check_json(body);
    // An answer that is no JSON array has no reactions.
    if (answer) {
        each_event(*answer, [&](nostr::JsonValue reaction) {
            const EventFields fields = read_event_fields(reaction);
            std::string_view emoji = fields.content.string(scratch);
            // NIP-25 reads an empty reaction as a like, the same as "+", so both fall into one
            // group.
            if (emoji.empty()) emoji = "+";
            // The transparent comparison std::less<> lets the lookup use the view directly, so a
            // string is allocated only for an emoji seen for the first time.
            auto group = groups.find(emoji);
            if (group == groups.end()) group = groups.emplace(std::string(emoji), Authors{}).first;
            Authors& authors = group->second;
            const std::string_view author = fields.pubkey.string(scratch);
            // Counted before the run check, since that branch returns early.
            ++authors.count;
            if (!authors.runs.empty()) {
                Authors::Run& last = authors.runs.back();
                // Compares only with this group's last run, which keeps the answer's order:
                // authors a, a, b, a become runs of 2, 1 and 1, not a single run of 3 for a.
                if (std::string_view(pubkeys).substr(last.offset, last.length) == author) {
                    ++last.count;
                    return;
                }
            }
            // The offset has to be taken before the text is appended. With 64-byte keys the first
            // run starts at 0 and the next at 64, whichever group it belongs to.
            authors.runs.push_back({pubkeys.size(), author.size(), 1});
            pubkeys += author;
        });
    }
    // The frame is written even when there are no groups, so an empty or unusable answer prints
    // {"reactions":[]}.
    out.put(R"({"reactions":[)");
    bool first = true;
    std::string author;
    for (const auto& [emoji, authors] : groups) {
        // Every group but the first starts with a comma, which avoids a trailing one.
        out.put(first ? "{\"count\":" : ",{\"count\":");
        first = false;
        out.put_unsigned(authors.count);
        out.put(",\"emoji\":");
        // Emoji text comes from other users' events and may hold quotes or control characters, so
        // it is escaped as a JSON string.
        nostr::write_json_string(emoji, out);
        out.put(",\"pubkeys\":[");
        bool first_key = true;
        for (const auto& run : authors.runs) {
            // The author is escaped once per run and then written as often as the run counts, so
            // long runs cost no repeated escaping. Clearing keeps the previous author out of the
            // buffer.
            author.clear();
            nostr::append_json_string(author,
                                      std::string_view(pubkeys).substr(run.offset, run.length));
            for (std::size_t i = 0; i < run.count; ++i) {
                if (!first_key) out.put(',');
                first_key = false;
                out.put(author);
            }
        }
        out.put("]}");
    }
    out.put("]}");
}

}  // namespace korvel::cli::reactions
