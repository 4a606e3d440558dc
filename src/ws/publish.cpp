#include "ws/publish.h"

#include <chrono>

#include "ws/connection.h"

namespace korvel::ws {

std::expected<OkResponse, WsClientError> publish_event(std::string_view relay_url,
                                                       nostr::Event event, const nostr::Keys& keys,
                                                       const std::optional<nostr::Tag>& auth_tag,
                                                       const PublishLimits& limits) {
    const auto give_up_at = NostrWsConnection::Clock::now() + limits.whole;
    auto connection = NostrWsConnection::connect(relay_url, give_up_at);
    if (!connection) return std::unexpected(connection.error());
    if (auto authenticated = connection->authenticate(keys, auth_tag, limits); !authenticated) {
        return std::unexpected(authenticated.error());
    }
    auto ok = connection->send_event(event, limits);
    if (!ok) return std::unexpected(ok.error());
    // A Close that cannot be sent changes nothing: the relay has answered.
    // Only the whole-publish limit running out while closing still counts.
    if (auto closed = std::move(*connection).disconnect();
        !closed && closed.error().kind() == WsClientError::Kind::Timeout) {
        return std::unexpected(closed.error());
    }
    return ok;
}

}  // namespace korvel::ws
