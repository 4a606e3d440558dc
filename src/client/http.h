// The HTTP transport under KorvelClient: one libcurl easy handle per run, so
// every request of a command reuses the same kept-alive connection. libcurl is
// loaded on the first request that needs it (see curl_api.h): plain "http://"
// requests without a proxy go through a small client of our own
// (plain_http.h) and never load it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/error.h"

namespace korvel {

struct CurlApi;
class PlainConnection;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What one response may hold, the same on both transports, so that a broken
// or hostile relay costs bounded memory. The head counts every head line of
// the exchange: interim (1xx) heads and chunked trailers included. libcurl
// refuses more than 300 KiB of head, and single lines over 100 KiB.
inline constexpr std::size_t HTTP_MAX_HEAD_BYTES = 300 * 1024;
inline constexpr std::size_t HTTP_MAX_HEAD_LINE_BYTES = 100 * 1024;
// A relay answer (events, write answers, documents); a page of query
// results is far below it.
inline constexpr std::size_t HTTP_MAX_BODY_BYTES = std::size_t{256} * 1024 * 1024;

// Takes a response body piece by piece as it arrives, instead of
// HttpResponse::body.
class BodySink {
  public:
    virtual ~BodySink() = default;
    // The next bytes of the body; false stops the transfer (a body failure).
    virtual bool take(std::string_view bytes) = 0;
};

struct HttpRequest {
    std::string method = "GET";  // GET, POST, PUT, HEAD, DELETE
    std::string url;
    HttpHeaders headers;
    // Not owned: the caller keeps the bytes alive until the request returns,
    // so retried attempts share one buffer.
    std::optional<std::string_view> body;
    // Replaces the client's whole-request time-out for this request only.
    std::optional<std::chrono::seconds> timeout;
    // A longer body fails as a body failure (the media downloads raise it).
    std::size_t max_body = HTTP_MAX_BODY_BYTES;
    // Not owned. When set, the body of a 2xx answer goes here as it arrives
    // and HttpResponse::body stays empty; other answers keep their body (the
    // relay's error text) in HttpResponse::body.
    BodySink* sink = nullptr;
};

struct HttpResponse {
    std::uint16_t status = 0;
    HttpHeaders headers;  // names in lower case, in arrival order
    std::string body;     // raw bytes as received
    // Set when the response head arrived but the body was cut short.
    std::optional<TransportFailure> body_failure;
    // Set when that was because the body outgrew the request's `max_body`.
    bool body_over_limit = false;

    // The first header of that (lower-case) name.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpTransport {
  public:
    HttpTransport(std::chrono::seconds timeout, std::chrono::seconds connect_timeout);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // One exchange. A failure before a complete response head is the
    // transport failure; later failures travel in HttpResponse::body_failure.
    std::expected<HttpResponse, TransportFailure> perform(const HttpRequest& request);

  private:
    std::expected<void, TransportFailure> ensure_handle(const std::string& url);

    std::chrono::seconds timeout_;
    std::chrono::seconds connect_timeout_;
    std::unique_ptr<PlainConnection> plain_;  // opened on the first plain-http request
    std::unique_ptr<const CurlApi> curl_;     // loaded and set up on the first request
    void* handle_ = nullptr;                  // CURL*, created on the first request
};

// Text of a response head as both transports read it: without surrounding
// spaces, tabs and line ends; names in ASCII lower case.
std::string_view trim_head_text(std::string_view text);
std::string lower_ascii(std::string_view text);
// One "name: value" line of a response head, name lower-cased; none for a
// line without a colon.
std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line);

// The causes both transports give when a response outgrows its limits.
std::string head_too_large_text(std::size_t head_bytes);
std::string body_too_large_text(std::size_t max_body);
// The cause both transports give when a request's sink refused the body.
std::string sink_refused_text();

// The failure of that class for the URL, as both transports report it:
// "<what> for url (<url>)", with `cause` (credentials removed) when not empty.
TransportFailure transport_failure(TransportFailure::Class cls, const std::string& url,
                                   std::string cause);

// Which proxy (if any) and which no-proxy list apply to a URL, read from the
// standard variables in either case (upper case first). Empty values count as
// unset. Exposed for tests.
struct ProxySettings {
    std::string proxy;     // empty: no proxy
    std::string no_proxy;  // empty: none
};
ProxySettings proxy_settings_for(std::string_view url);

}  // namespace korvel
