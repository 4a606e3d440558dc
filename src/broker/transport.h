// Carrying one request to the local broker and its one reply back: connect
// to its Unix socket, write the request line, read one reply line, parse it,
// all under one deadline. Nothing is kept from one exchange to the next.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>

#include "broker/protocol.h"

namespace korvel::broker {

inline constexpr std::chrono::milliseconds kExchangeTimeout = std::chrono::seconds(90);
// Bytes collected from the reply at most: one more than a reply line may
// hold, so an over-long line is told from one at the limit without a line feed.
inline constexpr std::size_t kMaxReplyCollect = kMaxReplyLineBytes + 1;
inline constexpr std::size_t kReadChunkBytes = 8192;

struct ExchangeFailure {
    enum class Kind { Failed, TimedOut };
    Kind kind = Kind::Failed;
    std::string text;  // never holds a token
};

// What an exchange may wait for and whom it trusts. The program always uses
// the defaults; tests shorten the deadline or name another owner.
struct ExchangeLimits {
    std::chrono::milliseconds timeout = kExchangeTimeout;
    // The user the broker's socket must belong to; unset means ours.
    std::optional<uid_t> peer_uid;
};

// Connects to the socket at `endpoint` (a plain path; a relative one is
// taken against the working directory), checks that its owner is the
// expected user before anything is written, then runs exchange_stream.
std::expected<BrokerResponse, ExchangeFailure> exchange_broker_request(
    const std::string& endpoint, const BrokerRequest& request, const ExchangeLimits& limits = {});

// The exchange on a connected, non-blocking stream socket, to `deadline`:
// encode (refused over 262,143 bytes before a byte is written), write,
// read one line of at most 262,144 bytes, parse. The request and reply
// buffers are wiped before they are released.
std::expected<BrokerResponse, ExchangeFailure> exchange_stream(
    int socket, const BrokerRequest& request, std::chrono::steady_clock::time_point deadline);

}  // namespace korvel::broker
