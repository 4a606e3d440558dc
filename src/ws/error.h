// The one error type of the WebSocket client; its text is what the user reads
// after the command fails.
#pragma once

#include <string>

namespace korvel::ws {

class WsClientError {
  public:
    enum class Kind {
        WebSocket,         // connection, TLS, handshake, reading or writing
        Json,              // the JSON reader or writer
        EventBuilder,      // the AUTH event could not be signed
        Url,               // the relay URL does not parse
        Timeout,           // no awaited answer in time
        ConnectionClosed,  // Close frame or end of stream while waiting
        Unexpected,        // a relay message of the wrong shape or type
        AuthFailed,        // the relay refused the AUTH, or its challenge was too long
        Rejected,          // kept for callers that turn a refused OK into an error
        NoAuthChallenge,   // the relay never challenged
    };

    static WsClientError websocket(std::string detail) {
        return {Kind::WebSocket, std::move(detail)};
    }
    static WsClientError json(std::string detail) { return {Kind::Json, std::move(detail)}; }
    static WsClientError event_builder(std::string detail) {
        return {Kind::EventBuilder, std::move(detail)};
    }
    static WsClientError url(std::string detail) { return {Kind::Url, std::move(detail)}; }
    static WsClientError timeout() { return {Kind::Timeout, {}}; }
    static WsClientError connection_closed() { return {Kind::ConnectionClosed, {}}; }
    static WsClientError unexpected(std::string detail) {
        return {Kind::Unexpected, std::move(detail)};
    }
    static WsClientError auth_failed(std::string detail) {
        return {Kind::AuthFailed, std::move(detail)};
    }
    static WsClientError rejected(std::string detail) {
        return {Kind::Rejected, std::move(detail)};
    }
    static WsClientError no_auth_challenge() { return {Kind::NoAuthChallenge, {}}; }

    Kind kind() const { return kind_; }
    // The case's payload text (empty for the cases without one).
    const std::string& detail() const { return detail_; }
    // "WebSocket error: …", "Timeout waiting for relay message", …
    std::string text() const;

  private:
    WsClientError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace korvel::ws
