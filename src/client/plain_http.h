// A small HTTP/1.1 client over a plain TCP socket, for "http://" requests
// made without a proxy (the usual local relay). It spares those runs the
// loading of libcurl and its TLS stack, which costs more than the rest of a
// write. It behaves as the libcurl path does: the same request head, the same
// kept-alive connection for every request of a run, and the same failure
// classes and texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/body_buffer.h"
#include "client/http.h"

namespace korvel {

// Where a plain-http URL points. None for any URL left to libcurl: another
// scheme, credentials in the URL (libcurl turns them into Basic
// authorization), or one that does not parse.
struct PlainTarget {
    std::string host;  // for resolving and messages; IPv6 without brackets
    std::uint16_t port = 80;
    std::string authority;  // the Host header: host, ":port" unless 80
    std::string path;       // path and query, never empty
};
std::optional<PlainTarget> plain_target(std::string_view url);

// The request head as libcurl writes it: request line, Host, "Accept: */*"
// unless the request sets Accept, the request's headers in order (an empty
// value as "name:"), then Content-Length and libcurl's default form
// Content-Type for a request with a body, unless the request sets them.
std::string request_head(const HttpRequest& request, const PlainTarget& target);

// What went wrong, classed as libcurl's code for it would be.
struct PlainFailure {
    TransportFailure::Class cls;
    std::string cause;
};

// Reads one response from the bytes of a connection, as they arrive.
class ResponseReader {
  public:
    // A HEAD request's answer has no body, whatever its head says. A body
    // longer than `max_body` fails the response. The body of a 2xx answer
    // goes to `sink` when there is one (see HttpRequest::sink).
    explicit ResponseReader(bool head_request, std::size_t max_body = HTTP_MAX_BODY_BYTES,
                            BodySink* sink = nullptr)
        : head_request_(head_request), max_body_(max_body), sink_(sink) {}

    // Takes the next bytes received; bytes past the end of the response
    // are counted in extra() and make the connection unusable.
    void feed(std::string_view bytes);
    // The peer closed the connection.
    void close();

    bool done() const { return done_; }
    bool head_done() const { return head_done_; }
    const std::optional<PlainFailure>& failure() const { return failure_; }
    // Whether the connection may carry the next request.
    bool reusable() const { return done_ && !failure_ && keep_alive_ && extra_ == 0; }
    // Body bytes received, and how many the head announced (if it did).
    std::size_t body_bytes() const { return body_bytes_; }
    std::optional<std::size_t> body_length() const { return chunked_ ? std::nullopt : length_; }
    // The response, its body joined whole (see BodyBuffer).
    HttpResponse& response() {
        if (body_kept_.size() > 0) response_.body = body_kept_.take();
        return response_;
    }

  private:
    enum class Body { None, Length, Chunked, UntilClose };
    void parse();
    void parse_body_bytes(std::string_view bytes);
    bool parse_head();
    bool parse_chunks();
    bool take_head_line(std::size_t length);
    bool head_line_missing();
    void append_body(std::string_view bytes);
    void fail(TransportFailure::Class cls, std::string cause);
    void finish_head();

    bool head_request_;
    std::size_t max_body_;
    BodySink* sink_;
    bool to_sink_ = false;        // this answer's body goes to sink_
    std::size_t body_bytes_ = 0;  // received, kept or handed to the sink
    std::size_t head_bytes_ = 0;  // of every head line so far, trailers included
    std::string buffer_;          // bytes received and not dropped yet
    std::size_t parsed_ = 0;      // of them, parsed in this read
    std::string_view pending() const { return std::string_view(buffer_).substr(parsed_); }
    HttpResponse response_;
    BodyBuffer body_kept_;  // the body as it arrives
    bool status_seen_ = false;
    bool head_done_ = false;
    bool done_ = false;
    bool keep_alive_ = true;
    bool chunked_ = false;
    Body body_ = Body::None;
    std::optional<std::size_t> length_;
    std::size_t chunk_left_ = 0;
    enum class Chunk { Size, Data, DataEnd, Trailer } chunk_ = Chunk::Size;
    std::size_t extra_ = 0;
    std::optional<PlainFailure> failure_;
};

// `start` plus `span`, or the clock's last point when that lies beyond it:
// a time-out of billions of seconds means no time-out, not an overflow.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point start,
                                                     std::chrono::seconds span);

// One kept-alive connection, reused by the next request to the same host
// and port while the server keeps it open.
class PlainConnection {
  public:
    PlainConnection() = default;
    ~PlainConnection();
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    // One exchange; `timeout` zero means none. A failure before a complete
    // response head is the error; later ones travel in body_failure.
    std::expected<HttpResponse, TransportFailure> perform(const HttpRequest& request,
                                                          const PlainTarget& target,
                                                          std::chrono::seconds timeout,
                                                          std::chrono::seconds connect_timeout);

  private:
    void drop();

    int fd_ = -1;
    std::string peer_;  // "host:port" of the open connection
};

}  // namespace korvel
