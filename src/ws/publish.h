// Publishing one signed event over the relay's WebSocket: connect,
// authenticate (NIP-42), send, wait for the OK, close.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/publish_limits.h"
#include "client/url.h"
#include "nostr/event.h"
#include "nostr/keys.h"
#include "ws/error.h"
#include "ws/message.h"

namespace korvel::ws {

// The relay's WebSocket address; shaped with the relay's other URLs.
using korvel::to_ws_url;

// Returns the relay's OK for the event, accepted or not, each wait and the
// whole publish within its limit. Any failure drops the connection without a
// Close frame; nothing is retried.
std::expected<OkResponse, WsClientError> publish_event(std::string_view relay_url,
                                                       nostr::Event event, const nostr::Keys& keys,
                                                       const std::optional<nostr::Tag>& auth_tag,
                                                       const PublishLimits& limits);

}  // namespace korvel::ws
