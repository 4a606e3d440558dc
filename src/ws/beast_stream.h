// WsStream over Boost.Beast's WebSocket stream; included only by the two
// files that instantiate it.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "ws/stream.h"

namespace korvel::ws {

// Carries out the stream interface on a Beast WebSocket type, turning Beast's completion arguments
// into the interface's plain callbacks. Connecting and closing go to the lowest layer, text and
// reads through the WebSocket layer, and raw bytes to the layer just below it. The handshake and
// read handlers use members, so the object must outlive them, and one buffer serves every read, so
// reads must not overlap.
template <class Ws>
class BeastStream : public WsStream {
  public:
    template <class... Args>
    explicit BeastStream(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    void async_connect(const boost::asio::ip::tcp::resolver::results_type& endpoints,
                       Done done) override {
        boost::beast::get_lowest_layer(ws_).async_connect(
            endpoints, [done = std::move(done)](error_code e, const auto&) { done(e); });
    }

    SSL* tls_session() override { return nullptr; }
    // Without a TLS layer the callback runs at once, before this call returns.
    void async_tls_handshake(Done done) override {
        done(boost::asio::error::operation_not_supported);
    }

    void async_handshake(std::string host, std::string target,
                         std::function<void(error_code, unsigned, std::string)> done) override {
        host_ = std::move(host);
        target_ = std::move(target);
        // Beast fills response_ until the handler runs, so it is a member. Its status is passed on
        // even with an error, which a declined upgrade needs.
        ws_.async_handshake(response_, host_, target_,
                            [this, done = std::move(done)](error_code e) {
                                done(e, response_.result_int(), std::string(response_.reason()));
                            });
    }

    void async_read(std::function<void(error_code, bool, std::string)> done) override {
        // Beast appends to the buffer, so the previous message has to go first.
        buffer_.consume(buffer_.size());
        ws_.async_read(buffer_, [this, done = std::move(done)](error_code e, std::size_t) {
            done(e, ws_.got_text(),
                 e ? std::string() : boost::beast::buffers_to_string(buffer_.data()));
        });
    }

    // The text is not copied; the caller keeps it alive until done runs.
    void async_write_text(std::string_view text, Done done) override {
        ws_.text(true);
        ws_.async_write(boost::asio::buffer(text.data(), text.size()),
                        [done = std::move(done)](error_code e, std::size_t) { done(e); });
    }

    // The bytes must already form a complete masked frame, as no framing is added here.
    void async_write_raw(std::span<const std::uint8_t> bytes, Done done) override {
        boost::asio::async_write(ws_.next_layer(), boost::asio::buffer(bytes.data(), bytes.size()),
                                 [done = std::move(done)](error_code e, std::size_t) { done(e); });
    }

    void close_socket() override {
        error_code ignored;
        boost::beast::get_lowest_layer(ws_).socket().close(ignored);
    }

  protected:
    Ws ws_;

  private:
    boost::beast::flat_buffer buffer_;
    boost::beast::websocket::response_type response_;
    std::string host_;
    std::string target_;
};

}  // namespace korvel::ws
