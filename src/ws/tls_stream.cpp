/*
 * Builds the WebSocket stream over TLS over TCP, adding to BeastStream the session access and
 * handshake that only TLS has. The session from tls_session() has to be prepared before
 * async_tls_handshake() starts.
 */
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ws/beast_stream.h"

namespace korvel::ws {

namespace {

using TlsWs = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

class TlsStream final : public BeastStream<TlsWs> {
  public:
    TlsStream(boost::asio::io_context& ioc, boost::asio::ssl::context& tls)
        : BeastStream<TlsWs>(ioc, tls) {}

    // The stream keeps ownership, so callers must not free the session or use it after the stream
    // is gone.
    SSL* tls_session() override { return ws_.next_layer().native_handle(); }

    void async_tls_handshake(Done done) override {
        ws_.next_layer().async_handshake(boost::asio::ssl::stream_base::client,
                                         [done = std::move(done)](error_code e) { done(e); });
    }
};

}  // namespace

std::unique_ptr<WsStream> make_tls_stream(boost::asio::io_context& ioc,
                                          boost::asio::ssl::context& tls) {
    return std::make_unique<TlsStream>(ioc, tls);
}

}  // namespace korvel::ws
