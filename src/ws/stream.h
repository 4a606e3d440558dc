// The WebSocket stream under a connection, plain or over TLS, behind one
// interface: each kind is built in its own source file (plain_stream.cpp,
// tls_stream.cpp), so the two instantiations of the WebSocket library
// compile side by side rather than one after the other.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace korvel::ws {

// Each operation starts asynchronously on the stream's io_context and calls
// its completion exactly once, with an aborted error when the socket was
// closed under it.
class WsStream {
  public:
    using error_code = boost::system::error_code;
    using Done = std::function<void(error_code)>;

    virtual ~WsStream() = default;

    virtual void async_connect(const boost::asio::ip::tcp::resolver::results_type& endpoints,
                               Done done) = 0;
    // The TLS session of a secure stream, before its handshake; null for a
    // plain one.
    virtual SSL* tls_session() = 0;
    // The client's TLS handshake (secure streams only).
    virtual void async_tls_handshake(Done done) = 0;
    // The opening handshake; `done` gets the answer's status and reason.
    virtual void async_handshake(std::string host, std::string target,
                                 std::function<void(error_code, unsigned, std::string)> done) = 0;
    // The next whole message; Pings are answered and Pongs dropped inside.
    virtual void async_read(std::function<void(error_code, bool is_text, std::string)> done) = 0;
    virtual void async_write_text(std::string_view text, Done done) = 0;
    // Bytes written to the transport under the WebSocket layer.
    virtual void async_write_raw(std::span<const std::uint8_t> bytes, Done done) = 0;
    // Closes the TCP socket; pending operations complete as aborted.
    virtual void close_socket() = 0;
};

std::unique_ptr<WsStream> make_plain_stream(boost::asio::io_context& ioc);
// `tls` must outlive the stream.
std::unique_ptr<WsStream> make_tls_stream(boost::asio::io_context& ioc,
                                          boost::asio::ssl::context& tls);

}  // namespace korvel::ws
