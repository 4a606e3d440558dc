/*
 * Turns one text frame from the relay into a typed RelayMessage, and builds and serialises events
 * for the other direction. Parsing goes from the outside in: JSON, then array, then the type in
 * element 0, then the fields that type needs, so later steps rely on the earlier checks. The AUTH
 * event is signed over the challenge and the relay address as relay_tag_value() normalises it. No
 * state is kept between calls.
 */
#include "ws/message.h"

#include <nlohmann/json.hpp>

#include "core/url.h"
#include "nostr/json.h"

namespace korvel::ws {

namespace {

using nlohmann::json;

WsClientError unexpected_shape(std::string_view text) {
    return WsClientError::unexpected(std::string(text));
}

// For fields a relay may leave out: a missing element and one of another type both read as "", so
// neither makes the message fail.
std::string string_or_empty(const json& array, std::size_t index) {
    if (array.size() > index && array[index].is_string()) return array[index].get<std::string>();
    return {};
}

// The relay tag's value: the parsed URL as serialised, trailing "/" removed
// unless the caller's own text ends with one.
std::expected<std::string, WsClientError> relay_tag_value(std::string_view relay_url) {
    auto first = relay_url.find("://");
    if (first != std::string_view::npos &&
        relay_url.find("://", first + 1) != std::string_view::npos) {
        return std::unexpected(WsClientError::url("Multiple scheme separators"));
    }
    auto url = core::parse_url(relay_url, core::NonAsciiHosts::Refuse);
    if (!url) return std::unexpected(WsClientError::url(url.error()));
    if (url->scheme != "ws" && url->scheme != "wss") {
        return std::unexpected(WsClientError::url("Unsupported scheme"));
    }
    std::string value = url->serialize();
    if (!relay_url.ends_with('/')) {
        while (value.ends_with('/')) value.pop_back();
    }
    return value;
}

}  // namespace

std::expected<RelayMessage, WsClientError> parse_relay_message(std::string_view text) {
    // The bounded reader: a frame of nothing but brackets would otherwise
    // build a tree fifty times its size before it is found not to close.
    auto parsed = nostr::parse_json(text);
    if (!parsed) return std::unexpected(WsClientError::json(std::move(parsed.error())));
    json array = std::move(*parsed);
    if (!array.is_array()) {
        return std::unexpected(WsClientError::json("invalid type: expected a JSON array"));
    }
    if (array.empty() || !array[0].is_string()) return std::unexpected(unexpected_shape(text));

    const std::string type = array[0].get<std::string>();
    // element_1() throws on anything but a string, so it may be called only after the has_string_1
    // check below.
    const bool has_string_1 = array.size() > 1 && array[1].is_string();
    auto element_1 = [&] { return array[1].get<std::string>(); };

    // Handled before that check, so a NOTICE without a text is still accepted, with an empty
    // message.
    if (type == "NOTICE") return RelayMessage{RelayMessage::Notice{string_or_empty(array, 1)}};
    // Types are checked before shapes: ["FOO"] is reported as an unknown type, not as a malformed
    // message.
    if (type != "OK" && type != "EOSE" && type != "AUTH" && type != "EVENT" && type != "COUNT" &&
        type != "CLOSED") {
        return std::unexpected(WsClientError::unexpected("unknown message type: " + type));
    }
    if (!has_string_1) return std::unexpected(unexpected_shape(text));

    if (type == "OK") {
        OkResponse ok;
        ok.event_id = element_1();
        // Only a JSON true accepts the event; a missing flag or the string "true" counts as a
        // refusal.
        ok.accepted = array.size() > 2 && array[2].is_boolean() && array[2].get<bool>();
        ok.message = string_or_empty(array, 3);
        return RelayMessage{std::move(ok)};
    }
    if (type == "EOSE") return RelayMessage{RelayMessage::Eose{element_1()}};
    if (type == "AUTH") return RelayMessage{RelayMessage::Auth{element_1()}};
    if (type == "CLOSED") {
        return RelayMessage{RelayMessage::Closed{element_1(), string_or_empty(array, 2)}};
    }
    if (array.size() < 3) return std::unexpected(unexpected_shape(text));
    if (type == "EVENT") {
        auto event = nostr::from_json(array[2]);
        if (!event) return std::unexpected(WsClientError::json(event.error().message));
        return RelayMessage{
            RelayMessage::Event{element_1(), std::make_unique<nostr::Event>(std::move(*event))}};
    }
    // COUNT: a plain non-negative integer that fits 64 bits ("3.0" and "3e0"
    // are read as floating-point numbers and refused).
    const json& body = array[2];
    // The order matters: operator[] on a const object requires the key to exist, so contains()
    // comes first.
    if (!body.is_object() || !body.contains("count") || !body["count"].is_number_unsigned()) {
        return std::unexpected(unexpected_shape(text));
    }
    return RelayMessage{RelayMessage::Count{element_1(), body["count"].get<std::uint64_t>()}};
}

std::expected<nostr::Event, WsClientError> build_auth_event(
    std::string_view challenge, std::string_view relay_url, const nostr::Keys& keys,
    const std::optional<nostr::Tag>& auth_tag) {
    auto relay = relay_tag_value(relay_url);
    if (!relay) return std::unexpected(relay.error());
    nostr::Tags tags{{"challenge", std::string(challenge)}, {"relay", std::move(*relay)}};
    // Tags must be complete before sign_event(), because a Nostr event's id and signature cover
    // them.
    if (auth_tag) tags.push_back(*auth_tag);
    auto event = nostr::sign_event(keys, nostr::unix_now(), 22242, std::move(tags), "");
    if (!event) return std::unexpected(WsClientError::event_builder(event.error().message));
    return std::move(*event);
}

// The default nlohmann object keeps its keys sorted, so the order comes from the container, not
// from these assignments; ordered_json would make it depend on them.
json event_to_sorted_json(const nostr::Event& event) {
    json object = json::object();
    object["content"] = event.content;
    object["created_at"] = event.created_at;
    object["id"] = event.id;
    object["kind"] = event.kind;
    object["pubkey"] = event.pubkey;
    object["sig"] = event.sig;
    object["tags"] = event.tags;
    return object;
}

}  // namespace korvel::ws
