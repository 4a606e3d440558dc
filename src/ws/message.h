// Messages the relay sends over the WebSocket (NIP-01, NIP-42), their reader,
// and the NIP-42 AUTH event the client answers a challenge with.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "nostr/event.h"
#include "nostr/keys.h"
#include "ws/error.h"

namespace korvel::ws {

// The relay's answer to one event the client sent.
struct OkResponse {
    std::string event_id;  // as the relay wrote it
    bool accepted = false;
    std::string message;
};

struct RelayMessage {
    struct Event {
        std::string subscription_id;
        std::unique_ptr<nostr::Event> event;
    };
    using Ok = OkResponse;
    struct Eose {
        std::string subscription_id;
    };
    struct Closed {
        std::string subscription_id;
        std::string message;
    };
    struct Notice {
        std::string message;
    };
    struct Auth {
        std::string challenge;
    };
    struct Count {
        std::string subscription_id;
        std::uint64_t count = 0;
    };

    std::variant<Event, Ok, Eose, Closed, Notice, Auth, Count> value;
};

// Reads the text of one WebSocket text frame. Fails with a Json error when the
// text is not a JSON array (or an EVENT's event does not decode), and with
// Unexpected when the array does not have the shape its type asks for.
std::expected<RelayMessage, WsClientError> parse_relay_message(std::string_view text);

// The NIP-42 AUTH event (kind 22242): tags "challenge", "relay", then the
// owner attestation tag when there is one; signed now with the keys.
std::expected<nostr::Event, WsClientError> build_auth_event(
    std::string_view challenge, std::string_view relay_url, const nostr::Keys& keys,
    const std::optional<nostr::Tag>& auth_tag);

// The event as a JSON object whose members are in ascending name order, the
// form the client sends in its "AUTH" and "EVENT" frames.
nlohmann::json event_to_sorted_json(const nostr::Event& event);

}  // namespace korvel::ws
