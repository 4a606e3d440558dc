// One WebSocket connection with the relay: connect, NIP-42 authentication,
// one event and its OK, then a Close frame. Every wait has a deadline; a
// connection may also carry a deadline for the whole exchange, after which
// every operation fails with a time-out.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "client/publish_limits.h"
#include "nostr/event.h"
#include "nostr/keys.h"
#include "ws/error.h"
#include "ws/message.h"

namespace korvel::ws {

inline constexpr std::size_t kMaxChallengeBytes = 1024;

class NostrWsConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // Opens the WebSocket (TLS for "wss", trusting the system's CA store or
    // SSL_CERT_FILE / SSL_CERT_DIR) and completes the opening handshake. When
    // give_up_at passes, this and every later operation fail with Timeout.
    static std::expected<NostrWsConnection, WsClientError> connect(
        std::string_view relay_url, Clock::time_point give_up_at = Clock::time_point::max());

    NostrWsConnection(NostrWsConnection&&) noexcept;
    NostrWsConnection& operator=(NostrWsConnection&&) noexcept;
    // Drops the connection without a Close frame.
    ~NostrWsConnection();

    // Waits for the relay's challenge, answers it with a signed AUTH event and
    // waits for the relay to accept it, each wait within its limit.
    std::expected<void, WsClientError> authenticate(const nostr::Keys& keys,
                                                    const std::optional<nostr::Tag>& auth_tag,
                                                    const PublishLimits& limits);
    std::expected<std::string, WsClientError> wait_for_auth_challenge(Clock::duration limit);
    // Sends ["EVENT", event] and waits for its OK, accepted or not.
    std::expected<OkResponse, WsClientError> send_event(const nostr::Event& event,
                                                        const PublishLimits& limits);
    // One compact JSON text frame.
    std::expected<void, WsClientError> send_raw(const nlohmann::json& value);
    std::expected<OkResponse, WsClientError> wait_for_ok(std::string_view event_id,
                                                         Clock::duration limit);
    // Sends a Close frame without status code and drops the connection
    // without waiting for the relay's own Close.
    std::expected<void, WsClientError> disconnect() &&;

    const std::string& relay_url() const { return relay_url_; }

  private:
    struct Transport;

    NostrWsConnection(std::unique_ptr<Transport> transport, std::string relay_url);

    // The next relay message, answering Pings and skipping Binary frames on
    // the way; on_timeout is the error when the deadline passes first.
    std::expected<RelayMessage, WsClientError> read_message(Clock::time_point deadline,
                                                            const WsClientError& on_timeout);

    std::unique_ptr<Transport> stream_;
    std::deque<RelayMessage> pending_;
    std::optional<std::string> auth_challenge_;
    std::string relay_url_;
};

}  // namespace korvel::ws
