/*
 * Builds the unencrypted stream: a BeastStream directly over TCP, returned as a WsStream.
 */
#include "ws/beast_stream.h"

namespace korvel::ws {

std::unique_ptr<WsStream> make_plain_stream(boost::asio::io_context& ioc) {
    using PlainWs = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    return std::make_unique<BeastStream<PlainWs>>(ioc);
}

}  // namespace korvel::ws
