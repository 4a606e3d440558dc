/*
 * Finds out what a message ID alone does not tell: the channel an existing event belongs to, and
 * the thread a reply should join. Each lookup is split in two: a resolve function asks the relay
 * for the event by ID, and a from_answer function works purely on the returned text, so it can run
 * without a relay. Both read the event's tags, the `h` tag for the channel and marked `e` tags for
 * the thread.
 */
#include "cli/commands/messages/lookup.h"

#include "cli/identifiers.h"
#include "cli/input.h"
#include "client/answer.h"
#include "client/client.h"
#include "nostr/hex.h"
#include "nostr/json.h"

namespace korvel::cli::messages {

namespace {

using nlohmann::json;

// Turns a parse failure into an ordinary command error; the shape of the root is left for the
// callers to check.
std::expected<nostr::JsonValue, CliError> read_answer(std::string_view answer) {
    auto root = nostr::check_json(answer);
    if (!root)
        return std::unexpected(CliError::other("failed to parse query response: " + root.error()));
    return *root;
}

}  // namespace

// Two stages, each with its own error: the text is first reduced to an event ID in hex, then
// decoded to 32 bytes.
std::expected<nostr::Bytes32, CliError> event_id_bytes(std::string_view text) {
    auto hex = parse_event_id(text);
    if (!hex) return std::unexpected(hex.error());
    auto bytes = nostr::from_hex32(*hex);
    if (!bytes) return std::unexpected(CliError::user("invalid event ID: Invalid event ID"));
    return *bytes;
}

std::expected<sdk::Uuid, CliError> channel_from_answer(std::string_view answer,
                                                       std::string_view event_id) {
    auto root = read_answer(answer);
    if (!root) return std::unexpected(root.error());
    if (!root->is_array())
        return std::unexpected(CliError::other("query response is not an array"));
    const nostr::JsonValue event = first_event(*root);
    if (!event.present())
        return std::unexpected(CliError::other("event " + std::string(event_id) + " not found"));

    const nostr::JsonValue tags = read_event_fields(event).tags;
    if (!tags.is_array()) return std::unexpected(CliError::other("event missing 'tags' field"));
    // Three outcomes: empty while no usable h tag has been met, a UUID, or the error for an h tag
    // whose value does not parse.
    std::optional<std::expected<sdk::Uuid, CliError>> channel;
    each_tag(tags, [&](const EventTag& tag) {
        // Returning true moves on to the next tag, so an h tag without a string value is passed
        // over rather than reported.
        if (tag.size < 2 || !tag.named("h") || !tag.has_string(1)) return true;
        const std::string text = *tag.string(1);
        auto uuid = sdk::Uuid::parse(text);
        channel =
            uuid ? std::expected<sdk::Uuid, CliError>(*uuid)
                 : std::unexpected(CliError::other("event h-tag is not a valid UUID: " + text));
        // Ends the walk: the first h tag with a string value decides. With "general" first and a
        // valid UUID in a second h tag, the result is the error for "general".
        return false;
    });
    if (channel) return std::move(*channel);
    return std::unexpected(CliError::other("event " + std::string(event_id) +
                                           " has no h-tag — cannot determine channel"));
}

std::expected<sdk::Uuid, CliError> resolve_channel_id(const KorvelClient& client,
                                                      std::string_view event_id) {
    json filter = {{"ids", json::array({std::string(event_id)})}};
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    return channel_from_answer(*answer, event_id);
}

// Prefers the "root" marker and falls back on "reply". The callback never stops the walk, so the
// last tag with a given marker wins.
std::optional<std::string> find_root_from_tags(nostr::JsonValue tags) {
    std::optional<std::string> root;
    std::optional<std::string> reply;
    std::string scratch;
    each_tag(tags, [&](const EventTag& tag) {
        // The marker is the fourth entry, after the name, the ID and the relay hint, so a
        // three-entry e tag carries none and is ignored.
        if (tag.size < 4 || !tag.named("e") || !tag.has_string(1) || !tag.has_string(3)) return;
        std::string id = *tag.string(1);
        if (!nostr::is_hex64(id)) return;
        const std::string_view marker = tag.text(3, scratch);
        if (marker == "root") {
            root = std::move(id);
        } else if (marker == "reply") {
            reply = std::move(id);
        }
    });
    return root ? root : reply;
}

std::expected<sdk::Thread, CliError> thread_from_answer(std::string_view answer,
                                                        std::string_view reply_to,
                                                        const nostr::Bytes32& parent) {
    auto root = read_answer(answer);
    if (!root) return std::unexpected(root.error());
    // Unlike in channel_from_answer, an answer that is not an array gets no message of its own; a
    // default value stands in for the event.
    const nostr::JsonValue event = root->is_array() ? first_event(*root) : nostr::JsonValue();
    if (!event.present()) {
        return std::unexpected(
            CliError::other("parent event " + std::string(reply_to) + " not found"));
    }
    auto root_text = find_root_from_tags(read_event_fields(event).tags);

    // Starts with the parent as its own root, which holds when the parent opens the thread.
    // Replying to M with no marked tags gives root M, parent M; if M names R as its root, the
    // result is root R, parent M.
    sdk::Thread thread{parent, parent};
    if (root_text && *root_text != reply_to) {
        auto root_id = event_id_bytes(*root_text);
        if (!root_id) return std::unexpected(root_id.error());
        thread.root = *root_id;
    }
    return thread;
}

std::expected<sdk::Thread, CliError> resolve_thread_ref(const KorvelClient& client,
                                                        std::string_view reply_to) {
    // The ID is decoded before the query, so a malformed one never reaches the relay, and the
    // bytes are reused as the parent.
    auto parent = event_id_bytes(reply_to);
    if (!parent) return std::unexpected(parent.error());
    json filter = {{"ids", json::array({std::string(reply_to)})}, {"limit", 1}};
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    return thread_from_answer(*answer, reply_to, *parent);
}

}  // namespace korvel::cli::messages
