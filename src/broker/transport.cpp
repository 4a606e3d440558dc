/*
 * Sends one request line over a Unix stream socket and reads one reply line back.
 * exchange_broker_request turns the timeout into a fixed deadline, opens the socket, connects,
 * checks the peer's user and hands over to exchange_stream, which encodes, sends, reads and
 * parses. The send and read loops try the system call first and go to await_ready when it would
 * block. Failures travel up as ExchangeFailure values, and the destructors of Socket and
 * WipedBuffer do the cleanup on early returns as well.
 */
#include "broker/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/error.h"
#include "nostr/hash.h"

namespace korvel::broker {

namespace {

using Clock = std::chrono::steady_clock;
using Failure = std::unexpected<ExchangeFailure>;

Failure failed(std::string text) {
    return Failure(ExchangeFailure{ExchangeFailure::Kind::Failed, std::move(text)});
}
Failure timed_out() {
    return Failure(ExchangeFailure{ExchangeFailure::Kind::TimedOut, "the local broker timed out"});
}
const std::string kConnectFailed = "could not connect to the local broker: ";
const std::string kSendFailed = "could not send the broker request: ";
const std::string kReadFailed = "could not read the broker response: ";

Failure connect_failed(const std::string& reason) {
    return failed(kConnectFailed + reason);
}

// Closes the connection however the exchange ends; never half-closes it.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // A negative descriptor means socket() failed, so there is nothing to close. Copying is
    // deleted because two owners would close the same number twice.
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// The buffer of a request or reply line, wiped whatever the outcome.
class WipedBuffer {
  public:
    ~WipedBuffer() { wipe(text); }
    std::string text;
};

enum class Wait { Ready, TimedOut, Failed };

// Waits until the socket is ready for `events` or the deadline passes.
Wait wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is worked out afresh on each pass, so neither a signal nor the 60-second
        // cap on a single poll stretches the deadline: 90 s is waited as 60 s and then 30 s.
        // Rounding up turns a remaining 0.4 ms into 1 ms, where rounding down would give 0 and
        // report a timeout early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Wait::TimedOut;
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready > 0) return Wait::Ready;
        if (ready < 0 && errno != EINTR) return Wait::Failed;
    }
}

// Waits for the socket; a failed wait is the step's failure `what`.
std::expected<void, ExchangeFailure> await_ready(int fd, short events, Clock::time_point deadline,
                                                 const std::string& what) {
    switch (wait_for(fd, events, deadline)) {
        case Wait::TimedOut:
            return timed_out();
        case Wait::Failed:
            // errno is still the one poll set, as wait_for returns at once on failure.
            return failed(what + os_error_text(errno));
        case Wait::Ready:
            break;
    }
    return {};
}

std::expected<void, ExchangeFailure> connect_to(int fd, const std::string& endpoint,
                                                Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the closing zero byte that the zeroed address supplies: with
    // Linux's 108-byte sun_path, 107 bytes fit and 108 are refused.
    if (endpoint.size() >= sizeof(address.sun_path)) {
        return connect_failed(os_error_text(ENAMETOOLONG));
    }
    std::memcpy(address.sun_path, endpoint.data(), endpoint.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return {};
    if (errno != EINPROGRESS) return connect_failed(os_error_text(errno));
    if (auto ready = await_ready(fd, POLLOUT, deadline, kConnectFailed); !ready) return ready;
    // Being writable just means the connection attempt has ended. SO_ERROR tells how: 0 for
    // connected, otherwise the error code, which comes back in pending and not in errno.
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        return connect_failed(os_error_text(errno));
    }
    if (pending != 0) return connect_failed(os_error_text(pending));
    return {};
}

// The grant token goes only to a broker run by the same user as we are.
std::expected<void, ExchangeFailure> check_peer(int fd, uid_t expected) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return connect_failed(os_error_text(errno));
    }
    if (peer.uid != expected) return connect_failed("broker socket belongs to another user");
    return {};
}

std::expected<void, ExchangeFailure> send_all(int fd, std::string_view line,
                                              Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that would by
        // default end the process. A short write advances sent, and the next pass goes on from
        // there.
        ssize_t written = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written == 0) return failed(kSendFailed + "failed to write whole buffer");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return failed(kSendFailed + os_error_text(errno));
        }
        if (auto ready = await_ready(fd, POLLOUT, deadline, kSendFailed); !ready) return ready;
    }
    return {};
}

// Collects bytes up to and including the first line feed, at most
// kMaxReplyCollect of them, or to the end of the stream.
std::expected<void, ExchangeFailure> read_line(int fd, std::string& line,
                                               Clock::time_point deadline) {
    char chunk[kReadChunkBytes];
    while (line.size() < kMaxReplyCollect) {
        std::size_t room = std::min(sizeof(chunk), kMaxReplyCollect - line.size());
        ssize_t got = ::recv(fd, chunk, room, 0);
        // End of stream is no error here: the line stays without its line feed, and
        // exchange_stream refuses it.
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return failed(kReadFailed + os_error_text(errno));
            }
            if (auto ready = await_ready(fd, POLLIN, deadline, kReadFailed); !ready) return ready;
            continue;
        }
        std::string_view bytes(chunk, static_cast<std::size_t>(got));
        auto feed = bytes.find('\n');
        // The line feed is kept as proof that the line is complete, and whatever follows it in the
        // chunk is dropped: "{}\nxy" adds three bytes.
        line.append(bytes.substr(0, feed == std::string_view::npos ? bytes.size() : feed + 1));
        nostr::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(chunk), sizeof(chunk)));
        if (feed != std::string_view::npos) break;
    }
    nostr::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(chunk), sizeof(chunk)));
    return {};
}

}  // namespace

std::expected<BrokerResponse, ExchangeFailure> exchange_stream(int socket,
                                                               const BrokerRequest& request,
                                                               Clock::time_point deadline) {
    WipedBuffer request_line;
    request_line.text = encode_request(request);
    // The limit is checked before the line feed is added, so the line sent may be one byte longer
    // than kMaxRequestBytes.
    if (request_line.text.size() > kMaxRequestBytes) {
        return failed("the broker request exceeded the safe limit");
    }
    request_line.text += '\n';
    if (auto sent = send_all(socket, request_line.text, deadline); !sent) {
        return std::unexpected(sent.error());
    }
    // A socket has nothing buffered of its own to flush.

    WipedBuffer reply_line;
    if (auto read = read_line(socket, reply_line.text, deadline); !read) {
        return std::unexpected(read.error());
    }
    const std::string& line = reply_line.text;
    // An empty line means the peer closed without answering. A line one byte over the limit is
    // what read_line's larger cap lets through to be caught here, and a missing line feed on a
    // shorter one means the reply was cut short.
    if (line.empty() || line.size() > kMaxReplyLineBytes || line.back() != '\n') {
        return failed("the broker returned an invalid response frame");
    }
    auto reply = parse_response(line);
    if (!reply) return failed("the broker returned an invalid response");
    return std::move(*reply);
}

std::expected<BrokerResponse, ExchangeFailure> exchange_broker_request(
    const std::string& endpoint, const BrokerRequest& request, const ExchangeLimits& limits) {
    // Fixed once, so time spent connecting is taken from what is left for sending and reading.
    const auto deadline = Clock::now() + limits.timeout;
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd() < 0) return connect_failed(os_error_text(errno));
    if (auto connected = connect_to(socket.fd(), endpoint, deadline); !connected) {
        return std::unexpected(connected.error());
    }
    if (auto trusted = check_peer(socket.fd(), limits.peer_uid.value_or(::geteuid())); !trusted) {
        return std::unexpected(trusted.error());
    }
    return exchange_stream(socket.fd(), request, deadline);
}

}  // namespace korvel::broker
