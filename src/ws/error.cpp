/*
 * Builds the text shown for a client error from its kind: a fixed prefix before the detail, or,
 * for Timeout, ConnectionClosed and NoAuthChallenge, a fixed sentence that leaves the detail out.
 */
#include "ws/error.h"

namespace korvel::ws {

std::string WsClientError::text() const {
    switch (kind_) {
        case Kind::WebSocket:
            return "WebSocket error: " + detail_;
        case Kind::Json:
            return "JSON error: " + detail_;
        case Kind::EventBuilder:
            return "Nostr event builder error: " + detail_;
        case Kind::Url:
            return "URL parse error: " + detail_;
        case Kind::Timeout:
            return "Timeout waiting for relay message";
        case Kind::ConnectionClosed:
            return "Connection closed unexpectedly";
        case Kind::Unexpected:
            return "Unexpected relay message: " + detail_;
        case Kind::AuthFailed:
            return "Authentication failed: " + detail_;
        case Kind::Rejected:
            return "Event rejected by relay: " + detail_;
        case Kind::NoAuthChallenge:
            return "No AUTH challenge received from relay";
    }
    // Reached only by a value outside the enumerators, since each named kind returns above.
    return detail_;
}

}  // namespace korvel::ws
