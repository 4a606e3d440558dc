#include "cli/commands/messages/lookup.h"

#include "cli/identifiers.h"
#include "cli/input.h"
#include "client/client.h"
#include "client/held_answer.h"
#include "nostr/hex.h"
#include "nostr/json.h"

namespace korvel::cli::messages {

namespace {

using nlohmann::json;

std::expected<FirstElement, CliError> first_event(std::string answer) {
    auto read = read_first_element(std::move(answer));
    if (!read)
        return std::unexpected(answer_error(read.error(), "failed to parse query response: "));
    return std::move(*read);
}

}  // namespace

std::expected<nostr::Bytes32, CliError> event_id_bytes(std::string_view text) {
    auto hex = parse_event_id(text);
    if (!hex) return std::unexpected(hex.error());
    auto bytes = nostr::from_hex32(*hex);
    if (!bytes) return std::unexpected(CliError::user("invalid event ID: Invalid event ID"));
    return *bytes;
}

std::expected<sdk::Uuid, CliError> channel_from_answer(std::string answer,
                                                       std::string_view event_id) {
    auto value = first_event(std::move(answer));
    if (!value) return std::unexpected(value.error());
    if (!value->is_array) return std::unexpected(CliError::other("query response is not an array"));
    if (!value->tree)
        return std::unexpected(CliError::other("event " + std::string(event_id) + " not found"));

    const json& event = *value->tree;
    auto tags = event.is_object() ? event.find("tags") : event.end();
    if (!event.is_object() || tags == event.end() || !tags->is_array()) {
        return std::unexpected(CliError::other("event missing 'tags' field"));
    }
    for (const json& tag : *tags) {
        if (!tag.is_array() || tag.size() < 2) continue;
        if (tag[0] != "h" || !tag[1].is_string()) continue;
        const auto& text = tag[1].get_ref<const std::string&>();
        auto uuid = sdk::Uuid::parse(text);
        if (!uuid)
            return std::unexpected(CliError::other("event h-tag is not a valid UUID: " + text));
        return *uuid;
    }
    return std::unexpected(CliError::other("event " + std::string(event_id) +
                                           " has no h-tag — cannot determine channel"));
}

std::expected<sdk::Uuid, CliError> resolve_channel_id(const KorvelClient& client,
                                                      std::string_view event_id) {
    json filter = {{"ids", json::array({std::string(event_id)})}};
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    return channel_from_answer(std::move(*answer), event_id);
}

std::optional<std::string> find_root_from_tags(const json& tags) {
    if (!tags.is_array()) return std::nullopt;
    std::optional<std::string> root;
    std::optional<std::string> reply;
    for (const json& tag : tags) {
        if (!tag.is_array() || tag.size() < 4) continue;
        if (tag[0] != "e" || !tag[1].is_string() || !tag[3].is_string()) continue;
        const auto& id = tag[1].get_ref<const std::string&>();
        if (!nostr::is_hex64(id)) continue;
        const auto& marker = tag[3].get_ref<const std::string&>();
        if (marker == "root") {
            root = id;
        } else if (marker == "reply") {
            reply = id;
        }
    }
    return root ? root : reply;
}

std::expected<sdk::Thread, CliError> thread_from_answer(std::string answer,
                                                        std::string_view reply_to,
                                                        const nostr::Bytes32& parent) {
    auto value = first_event(std::move(answer));
    if (!value) return std::unexpected(value.error());
    if (!value->is_array || !value->tree) {
        return std::unexpected(
            CliError::other("parent event " + std::string(reply_to) + " not found"));
    }
    const json& event = *value->tree;
    auto tags = event.is_object() ? event.find("tags") : event.end();
    auto root_text = tags != event.end() ? find_root_from_tags(*tags) : std::nullopt;

    sdk::Thread thread{parent, parent};
    if (root_text && *root_text != reply_to) {
        auto root = event_id_bytes(*root_text);
        if (!root) return std::unexpected(root.error());
        thread.root = *root;
    }
    return thread;
}

std::expected<sdk::Thread, CliError> resolve_thread_ref(const KorvelClient& client,
                                                        std::string_view reply_to) {
    auto parent = event_id_bytes(reply_to);
    if (!parent) return std::unexpected(parent.error());
    json filter = {{"ids", json::array({std::string(reply_to)})}, {"limit", 1}};
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    return thread_from_answer(std::move(*answer), reply_to, *parent);
}

}  // namespace korvel::cli::messages
