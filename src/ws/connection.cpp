/*
 * Runs a relay connection as a series of blocking steps over asynchronous operations: each step
 * starts one operation and turns the event loop until it completes or its time is up. Connecting
 * resolves the host, opens the socket, does the TLS handshake for "wss" and then the WebSocket
 * handshake. Later calls write JSON frames and read replies; a message that is not the awaited one
 * goes into a queue that later waits search before they read the socket. A step that runs out of
 * time closes the socket, so the connection cannot be used after it.
 */
#include "ws/connection.h"

#include <openssl/x509.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <nlohmann/json.hpp>

#include "core/url.h"
#include "nostr/json.h"
#include "nostr/random.h"
#include "ws/stream.h"
#include "ws/tls.h"

namespace korvel::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// The WebSocket layer's own wording, by where the error came from.
std::string describe(const error_code& ec) {
    // A truncated TLS stream is tested by name because its code is not in the SSL category checked
    // before it.
    if (ec.category() == asio::error::get_ssl_category() ||
        ec == asio::ssl::error::stream_truncated) {
        return "TLS error: " + ec.message();
    }
    // The closed code only serves to get at the category; every error of that category takes this
    // branch. Whatever is left, name resolution included, counts as an IO error.
    if (ec.category() == websocket::make_error_code(websocket::error::closed).category()) {
        return "WebSocket protocol error: " + ec.message();
    }
    return "IO error: " + ec.message();
}

// A Close frame, a plain end of the socket and a TLS stream cut off without its closing alert all
// mean the same to a waiting reader: the relay is gone.
bool is_end_of_stream(const error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof ||
           ec == beast::http::error::end_of_stream || ec == asio::ssl::error::stream_truncated;
}

// Parses only and looks nothing up, so a host name gives an error and thus false. The address must
// come without brackets.
bool is_ip_literal(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

// Holds everything an operation in flight refers to. It lives on the heap so that moving the
// connection leaves the event loop and the stream where they are. Members are destroyed in reverse
// order, so the stream goes before the TLS context and the event loop goes last; keep that order
// when adding members.
struct NostrWsConnection::Transport {
    enum class Outcome { Done, Deadline, GaveUp };

    asio::io_context ioc;
    std::optional<asio::ssl::context> tls;  // outlives the stream that uses it
    tcp::resolver resolver{ioc};
    std::unique_ptr<WsStream> ws;
    // The maximum time point stands for no overall limit.
    Clock::time_point give_up_at = Clock::time_point::max();

    // Covers whichever operation is running: during name resolution there is no stream yet, and
    // afterwards closing the socket makes its pending operations finish with an error.
    void drop() {
        resolver.cancel();
        if (ws) ws->close_socket();
    }

    // Starts one asynchronous operation (start receives the callable its
    // completion handler must call) and runs the loop until it completes or
    // the earlier of the deadline and the whole exchange's limit passes; then
    // the socket is closed and the operation is left to finish as aborted.
    template <class Start>
    Outcome run(Start&& start, Clock::time_point deadline) {
        // Both limits are absolute times: with the deadline 5 s away and give_up_at 3 s away, the
        // loop stops after 3 s.
        const Clock::time_point limit = std::min(deadline, give_up_at);
        bool done = false;
        start([&done] { done = true; });
        // An event loop that ran out of work stays stopped until restarted, so without this the
        // second operation on a connection would not run.
        ioc.restart();
        while (!done) {
            // One operation may take several handlers, so a handler having run does not mean
            // completion. Zero with time left and the loop not stopped is an early wake-up, and
            // the wait goes on.
            if (ioc.run_one_until(limit) > 0 || done) continue;
            if (Clock::now() < limit && !ioc.stopped()) continue;
            drop();
            ioc.restart();
            // The handler writes to done here and to locals of the caller through references.
            // Returning before it has run would leave it with dangling references, so the aborted
            // operation is run to its end first.
            while (!done && ioc.run_one() > 0) {
            }
            // On a tie the overall limit wins. Callers that pass give_up_at itself as the deadline
            // therefore get GaveUp.
            return give_up_at <= deadline ? Outcome::GaveUp : Outcome::Deadline;
        }
        return Outcome::Done;
    }
};

NostrWsConnection::NostrWsConnection(std::unique_ptr<Transport> transport, std::string relay_url)
    : stream_(std::move(transport)), relay_url_(std::move(relay_url)) {}
// The move operations and the destructor are defaulted here because the owning pointer needs the
// complete Transport type. A moved-from connection has no transport, so its operations must not be
// called.
NostrWsConnection::NostrWsConnection(NostrWsConnection&&) noexcept = default;
NostrWsConnection& NostrWsConnection::operator=(NostrWsConnection&&) noexcept = default;
NostrWsConnection::~NostrWsConnection() = default;

std::expected<NostrWsConnection, WsClientError> NostrWsConnection::connect(
    std::string_view relay_url, Clock::time_point give_up_at) {
    using Outcome = Transport::Outcome;
    auto url = core::parse_url(relay_url, core::NonAsciiHosts::Refuse);
    if (!url) return std::unexpected(WsClientError::url(url.error()));
    const bool secure = url->scheme == "wss";
    if (url->scheme != "ws" && !secure) {
        return std::unexpected(WsClientError::websocket("URL error: URL scheme not supported"));
    }
    if (!url->host || url->host->empty()) {
        return std::unexpected(WsClientError::websocket("URL error: No host name in the URL"));
    }

    auto t = std::make_unique<Transport>();
    t->give_up_at = give_up_at;
    // This form, brackets included, goes into the Host header below.
    const std::string& host_text = *url->host;
    // An IPv6 host is written in brackets; name resolution and certificate
    // checks want the bare address.
    const std::string host =
        host_text.front() == '[' ? host_text.substr(1, host_text.size() - 2) : host_text;
    const std::uint16_t port = *url->port_or_default();
    // The port is named only if the URL names one: an explicit 3000 gives "host:3000", while a
    // default port leaves the host alone.
    const std::string host_header = url->port ? host_text + ":" + std::to_string(port) : host_text;
    // A path of "/" with the query "a=1" gives "/?a=1".
    const std::string target = url->path + (url->query ? "?" + *url->query : "");

    error_code ec;
    tcp::resolver::results_type endpoints;
    // The pattern of each step: the handler stores its results in locals and then calls finish.
    // Done only says that the handler ran, so ec still has to be checked after it.
    auto outcome = t->run(
        [&](auto finish) {
            t->resolver.async_resolve(host, std::to_string(port),
                                      [&, finish](error_code e, tcp::resolver::results_type r) {
                                          ec = e;
                                          endpoints = std::move(r);
                                          finish();
                                      });
        },
        give_up_at);
    if (outcome != Outcome::Done) return std::unexpected(WsClientError::timeout());
    // An unknown host and an empty result without an error are reported alike, in place of the
    // system's wording.
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
        (!ec && endpoints.empty())) {
        return std::unexpected(
            WsClientError::websocket("IO error: could not resolve to any address"));
    }
    if (ec) return std::unexpected(WsClientError::websocket(describe(ec)));

    if (secure) {
        auto context = make_tls_client_context();
        if (!context)
            return std::unexpected(WsClientError::websocket("TLS error: " + context.error()));
        // The context is moved into the transport before the stream is made, because the stream
        // refers to it for as long as it lives.
        t->tls.emplace(std::move(*context));
        t->ws = make_tls_stream(t->ioc, *t->tls);
    } else {
        t->ws = make_plain_stream(t->ioc);
    }

    outcome = t->run(
        [&](auto finish) {
            t->ws->async_connect(endpoints, [&, finish](error_code e) {
                ec = e;
                finish();
            });
        },
        give_up_at);
    if (outcome != Outcome::Done) return std::unexpected(WsClientError::timeout());
    if (ec) return std::unexpected(WsClientError::websocket(describe(ec)));

    if (secure) {
        SSL* ssl = t->ws->tls_session();
        // Has to come before the handshake, which uses the session's settings. The host is passed
        // without brackets, along with whether it is an address or a name.
        if (auto setup = prepare_tls_session(ssl, host, is_ip_literal(host)); !setup) {
            return std::unexpected(WsClientError::websocket("TLS error: " + setup.error()));
        }
        outcome = t->run(
            [&](auto finish) {
                t->ws->async_tls_handshake([&, finish](error_code e) {
                    ec = e;
                    finish();
                });
            },
            give_up_at);
        if (outcome != Outcome::Done) return std::unexpected(WsClientError::timeout());
        if (ec) {
            std::string text = describe(ec);
            // The handshake error alone does not say what was wrong with a certificate; the verify
            // result adds the reason in brackets when there is one.
            long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK) {
                text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
            }
            return std::unexpected(WsClientError::websocket(text));
        }
    }

    unsigned status = 0;
    std::string reason;
    outcome = t->run(
        [&](auto finish) {
            t->ws->async_handshake(host_header, target,
                                   [&, finish](error_code e, unsigned code, std::string text) {
                                       ec = e;
                                       status = code;
                                       reason = std::move(text);
                                       finish();
                                   });
        },
        give_up_at);
    if (outcome != Outcome::Done) return std::unexpected(WsClientError::timeout());
    constexpr unsigned kSwitchingProtocols = 101;
    // A declined upgrade arrives as an error but with the relay's status filled in, so it is
    // handled before the general error below. A 403 reads "HTTP error: 403 Forbidden" if the relay
    // sends that reason.
    if (ec == websocket::error::upgrade_declined || (!ec && status != kSwitchingProtocols)) {
        return std::unexpected(
            WsClientError::websocket("HTTP error: " + std::to_string(status) + " " + reason));
    }
    if (ec) return std::unexpected(WsClientError::websocket(describe(ec)));

    // The URL is kept as the caller wrote it; authenticate puts this text into the AUTH event.
    return NostrWsConnection(std::move(t), std::string(relay_url));
}

std::expected<RelayMessage, WsClientError> NostrWsConnection::read_message(
    Clock::time_point deadline, const WsClientError& on_timeout) {
    using Outcome = Transport::Outcome;
    Transport& t = *stream_;
    for (;;) {
        // Checked on every round, since a read whose data is already there can complete without
        // waiting. Here the caller's deadline is looked at first, so on_timeout is returned if
        // both times have passed.
        if (Clock::now() >= deadline) return std::unexpected(on_timeout);
        if (Clock::now() >= t.give_up_at) return std::unexpected(WsClientError::timeout());
        error_code ec;
        bool is_text = false;
        std::string payload;
        // Pings are answered with a Pong of the same payload, and Pongs are
        // dropped, inside the read itself.
        auto outcome = t.run(
            [&](auto finish) {
                t.ws->async_read([&, finish](error_code e, bool text, std::string bytes) {
                    ec = e;
                    is_text = text;
                    payload = std::move(bytes);
                    finish();
                });
            },
            deadline);
        if (outcome == Outcome::Deadline) return std::unexpected(on_timeout);
        if (outcome == Outcome::GaveUp) return std::unexpected(WsClientError::timeout());
        // Comes before the general error test so that a relay that hangs up gives ConnectionClosed
        // and not an IO or protocol error.
        if (is_end_of_stream(ec)) return std::unexpected(WsClientError::connection_closed());
        if (ec) return std::unexpected(WsClientError::websocket(describe(ec)));
        // Skipping a frame does not extend the wait, because the deadline is an absolute time.
        if (!is_text) continue;
        return parse_relay_message(payload);
    }
}

std::expected<std::string, WsClientError> NostrWsConnection::wait_for_auth_challenge(
    Clock::duration limit) {
    // A challenge that wait_for_ok came across is kept here; it is taken first and cleared.
    if (auth_challenge_) {
        std::string challenge = std::move(*auth_challenge_);
        auth_challenge_.reset();
        return challenge;
    }
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (auto* auth = std::get_if<RelayMessage::Auth>(&it->value)) {
            std::string challenge = std::move(auth->challenge);
            pending_.erase(it);
            return challenge;
        }
    }
    // Set once before the loop, so that a relay sending other messages cannot stretch the wait.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto message = read_message(deadline, WsClientError::no_auth_challenge());
        if (!message) return std::unexpected(message.error());
        if (auto* auth = std::get_if<RelayMessage::Auth>(&message->value)) {
            // A challenge of exactly 1024 bytes passes; one of 1025 ends the wait with an error.
            if (auth->challenge.size() > kMaxChallengeBytes) {
                return std::unexpected(WsClientError::auth_failed("challenge exceeds 1024 bytes"));
            }
            return std::move(auth->challenge);
        }
        // Kept in order of arrival; an OK that came early is found here by wait_for_ok.
        pending_.push_back(std::move(*message));
    }
}

// Must finish before events that need authentication are sent. The two waits have separate limits,
// so the whole call may take up to their sum plus the time for sending, unless give_up_at comes
// first.
std::expected<void, WsClientError> NostrWsConnection::authenticate(
    const nostr::Keys& keys, const std::optional<nostr::Tag>& auth_tag,
    const PublishLimits& limits) {
    auto challenge = wait_for_auth_challenge(limits.auth_challenge);
    if (!challenge) return std::unexpected(challenge.error());
    auto event = build_auth_event(*challenge, relay_url_, keys, auth_tag);
    if (!event) return std::unexpected(event.error());
    if (auto sent = send_raw(nlohmann::json::array({"AUTH", event_to_sorted_json(*event)}));
        !sent) {
        return std::unexpected(sent.error());
    }
    // The relay answers AUTH with an OK that carries the AUTH event's id, so the wait is the same
    // as for a published event.
    auto ok = wait_for_ok(event->id, limits.auth_ok);
    if (!ok) return std::unexpected(ok.error());
    // A refusal is an error here, while send_event hands it back as a value with accepted false.
    if (!ok->accepted) return std::unexpected(WsClientError::auth_failed(ok->message));
    return {};
}

std::expected<OkResponse, WsClientError> NostrWsConnection::send_event(
    const nostr::Event& event, const PublishLimits& limits) {
    if (auto sent = send_raw(nlohmann::json::array({"EVENT", event_to_sorted_json(event)}));
        !sent) {
        return std::unexpected(sent.error());
    }
    return wait_for_ok(event.id, limits.event_ok);
}

std::expected<void, WsClientError> NostrWsConnection::send_raw(const nlohmann::json& value) {
    using Outcome = Transport::Outcome;
    Transport& t = *stream_;
    // The write refers to this string without copying it. It can be a local because run returns
    // only after the handler has run.
    const std::string text = nostr::json_compact(value);
    error_code ec;
    auto outcome = t.run(
        [&](auto finish) {
            t.ws->async_write_text(text, [&, finish](error_code e) {
                ec = e;
                finish();
            });
        },
        Clock::time_point::max());
    // With no deadline of its own, a write is limited by give_up_at alone.
    if (outcome != Outcome::Done) return std::unexpected(WsClientError::timeout());
    if (ec) return std::unexpected(WsClientError::websocket(describe(ec)));
    return {};
}

std::expected<OkResponse, WsClientError> NostrWsConnection::wait_for_ok(std::string_view event_id,
                                                                        Clock::duration limit) {
    // An OK read during an earlier wait is already in the queue and will not come from the socket
    // again.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (auto* ok = std::get_if<OkResponse>(&it->value); ok && ok->event_id == event_id) {
            OkResponse found = std::move(*ok);
            pending_.erase(it);
            return found;
        }
    }
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto message = read_message(deadline, WsClientError::timeout());
        if (!message) return std::unexpected(message.error());
        // An OK for another event does not match and is queued for whoever waits for that id.
        if (auto* ok = std::get_if<OkResponse>(&message->value); ok && ok->event_id == event_id) {
            return std::move(*ok);
        }
        // Remembered for the next authentication; a newer challenge replaces an older one.
        if (auto* auth = std::get_if<RelayMessage::Auth>(&message->value)) {
            auth_challenge_ = auth->challenge;
        }
        pending_.push_back(std::move(*message));
    }
}

// Callable only on an rvalue, as in std::move(connection).disconnect(), because the connection is
// used up by it.
std::expected<void, WsClientError> NostrWsConnection::disconnect() && {
    using Outcome = Transport::Outcome;
    Transport& t = *stream_;
    // A client Close frame with no payload: FIN + opcode 8, mask bit with a
    // zero length, then the masking key. Written straight to the transport so
    // that nothing waits for the relay's answering Close.
    auto key = nostr::random_bytes(4);
    const std::array<std::uint8_t, 6> frame{0x88, 0x80, key[0], key[1], key[2], key[3]};
    error_code ec;
    auto outcome = t.run(
        [&](auto finish) {
            t.ws->async_write_raw(frame, [&, finish](error_code e) {
                ec = e;
                finish();
            });
        },
        Clock::time_point::max());
    // Done before the results are looked at, so the socket is closed even when the Close frame
    // could not be written.
    t.drop();
    if (outcome != Outcome::Done) return std::unexpected(WsClientError::timeout());
    if (ec) return std::unexpected(WsClientError::websocket(describe(ec)));
    return {};
}

}  // namespace korvel::ws
