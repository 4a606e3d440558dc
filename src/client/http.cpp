/*
 * Carries out one HTTP request and turns its outcome into an HttpResponse or a TransportFailure.
 * HttpTransport::perform checks the request's headers, then takes either a direct plain connection
 * or a libcurl handle that is made on first need and reused. During a libcurl transfer, on_header
 * and on_body fill an Exchange on perform's stack, and what they record there outranks libcurl's
 * own result code. A transfer that breaks after the final head still yields a response, with
 * body_failure set; an earlier break yields only the failure. The handle is shared by successive
 * calls, so calls on one transport must not overlap.
 */
#include "client/http.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <exception>
#include <tuple>

#include "client/body_buffer.h"
#include "client/curl_api.h"
#include "client/plain_http.h"
#include "client/url.h"

namespace korvel {

namespace {

using Class = TransportFailure::Class;

// Where OpenSSL finds the hashed CA directory; reading it per certificate is
// much cheaper at start-up than parsing the whole bundle file.
constexpr const char* kDefaultCaPath = "/etc/ssl/certs";

struct Exchange {
    HttpResponse response;
    BodyBuffer body;  // the response's body, until the transfer ends
    std::size_t max_body = HTTP_MAX_BODY_BYTES;
    // Null keeps the whole body in `body`; otherwise a 2xx body goes to the sink piece by piece
    // and `body` stays empty.
    BodySink* sink = nullptr;
    std::size_t body_bytes = 0;  // received, whether kept or handed to the sink
    // Summed over interim heads, the final head and trailers; a new status line does not reset it.
    std::size_t head_bytes = 0;
    // Set at the blank line that ends a head with status 200 or above. It decides whether perform
    // reports a later failure inside a response or in place of one.
    bool head_done = false;
    // Why a callback stopped the transfer (a limit was passed).
    std::optional<std::pair<Class, std::string>> stopped;
    // What a callback threw (an allocation that failed): raised again once
    // libcurl has returned, since nothing may unwind through its C frames.
    std::exception_ptr thrown;
};

// Makes room for the body the head's Content-Length announces (at most
// `max_body`), so that the body is not regrown past the answer as it arrives.
void reserve_body(Exchange& exchange) {
    // The name must be given in lower case, since parse_header_line stores names that way and the
    // lookup is exact.
    auto length = exchange.response.header("content-length");
    if (!length) return;
    std::size_t value = 0;
    auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
    // The whole value must be one number that fits: "12x" or an overflowing count reserves
    // nothing, and the body then simply grows as it is appended.
    if (error == std::errc() && end == length->data() + length->size()) {
        exchange.body.reserve(std::min(value, exchange.max_body));
    }
}

// Returning less than it was given makes libcurl stop the transfer.
// The callback as libcurl may call it: what it throws is kept in the
// exchange, and the transfer stops.
template <size_t (*Callback)(char*, size_t, size_t, void*)>
size_t caught(char* data, size_t size, size_t count, void* user) {
    try {
        return Callback(data, size, count, user);
    } catch (...) {
        // Rethrown by perform, which looks at this before it looks at libcurl's code.
        static_cast<Exchange*>(user)->thrown = std::current_exception();
        return 0;
    }
}

// The limit is applied before the piece is routed, so it binds the sink as well as the buffer.
// Bodies of other statuses are kept even when a sink is set, so an error answer's text never
// reaches the sink.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // Written as a subtraction so that it cannot wrap: body_bytes never passes max_body. With
    // max_body 100 and 90 received, a piece of 10 is taken; one of 11 is refused whole, not cut.
    if (length > exchange->max_body - exchange->body_bytes) {
        exchange->stopped = {Class::Body, body_too_large_text(exchange->max_body)};
        exchange->response.body_over_limit = true;
        return 0;
    }
    exchange->body_bytes += length;
    const std::uint16_t status = exchange->response.status;
    if (exchange->sink != nullptr && status >= 200 && status <= 299) {
        if (exchange->sink->take(std::string_view(data, length))) return length;
        exchange->stopped = {Class::Body, sink_refused_text()};
        return 0;
    }
    // Done at the first kept piece because the final head's fields are all known by then.
    if (exchange->body.size() == 0) reserve_body(*exchange);
    exchange->body.append(std::string_view(data, length));
    return length;
}

// Called by libcurl for each head line, the blank line that ends a head, and each trailer. A line
// that cannot be parsed is passed over by returning its full size, so that it does not stop the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    // libcurl bounds the heads itself too, but not the trailers.
    exchange->head_bytes += line.size();
    if (exchange->head_bytes > HTTP_MAX_HEAD_BYTES) {
        // perform turns this class into Body when the limit was passed by trailers, after the
        // final head.
        exchange->stopped = {Class::Send, head_too_large_text(exchange->head_bytes)};
        return 0;
    }
    if (line.starts_with("HTTP/")) {
        // A new head (after a 1xx answer the final one follows).
        exchange->response.headers.clear();
        exchange->head_done = false;
        // Stays 0 if the status line cannot be read, so the blank line after it does not set
        // head_done.
        exchange->response.status = 0;
        std::size_t space = line.find(' ');
        // Makes sure three characters follow the space. In "HTTP/1.1 204 No Content" the space is
        // at 8, and positions 9 to 11 build 2, 20, 204.
        if (space != std::string_view::npos && line.size() >= space + 4) {
            unsigned status = 0;
            for (std::size_t i = space + 1; i < space + 4; ++i) {
                if (!std::isdigit(static_cast<unsigned char>(line[i]))) return size * count;
                status = status * 10 + static_cast<unsigned>(line[i] - '0');
            }
            exchange->response.status = static_cast<std::uint16_t>(status);
        }
    } else if (trim_head_text(line).empty()) {
        if (exchange->response.status >= 200) exchange->head_done = true;
    } else if (auto field = parse_header_line(line)) {
        // Trailers land here too, behind the head's own fields, so HttpResponse::header finds the
        // head's value first.
        exchange->response.headers.push_back(std::move(*field));
    }
    return size * count;
}

// A variable set to nothing counts as unset, so the callers fall through to the next name or their
// default.
const char* env_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool scheme_is(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size() + 3) return false;
    return lower_ascii(url.substr(0, scheme.size())) == scheme &&
           url.substr(scheme.size(), 3) == "://";
}

// `connected` matters only for a time-out. Codes not listed, such as a malformed URL or an
// unsupported scheme, count as Builder.
Class classify(CURLcode code, bool connected) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_PROXY:
            return Class::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            // Both time-outs share this code; a time-out before anything was
            // sent is the connect time-out, which counts as a connect failure.
            return connected ? Class::Timeout : Class::Connect;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_SEND_FAIL_REWIND:
            return Class::Send;
        case CURLE_PARTIAL_FILE:
        case CURLE_READ_ERROR:
        // Also what libcurl returns when a callback stops the transfer; perform then replaces the
        // class with the one in Exchange::stopped.
        case CURLE_WRITE_ERROR:
            return Class::Body;
        case CURLE_BAD_CONTENT_ENCODING:
            return Class::Decode;
        case CURLE_TOO_MANY_REDIRECTS:
            return Class::Redirect;
        default:
            return Class::Builder;
    }
}

std::string describe(Class cls, const std::string& url) {
    const char* what = "error building request";
    switch (cls) {
        case Class::Connect:
            what = "error trying to connect";
            break;
        case Class::Timeout:
            what = "operation timed out";
            break;
        case Class::Send:
            what = "error sending request";
            break;
        case Class::Body:
            what = "error reading response body";
            break;
        case Class::Decode:
            what = "error decoding response body";
            break;
        case Class::Redirect:
            what = "error following redirect";
            break;
        // These keep the initial text. With no default case, a Class added later also gets it
        // until it has a case of its own.
        case Class::Builder:
        case Class::Status:
        case Class::Upgrade:
            break;
    }
    return std::string(what) + " for url (" + redact_url_credentials(url) + ")";
}

bool valid_header_part(std::string_view text) {
    // The explicit length 3 keeps the NUL in the searched set. A CR or LF would end the header
    // line early and begin another; a NUL would cut it short at c_str().
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Clamps before multiplying, so the result fits a long: where long has 32 bits, at most 2147483 s
// becomes 2147483000 ms. Negative times become 0, which libcurl takes as no limit for the whole
// transfer and as its own default for connecting.
long clamp_ms(std::chrono::seconds seconds) {
    constexpr long long kMax = LONG_MAX / 1000;
    long long count = std::min<long long>(seconds.count(), kMax);
    return static_cast<long>(std::max<long long>(count, 0) * 1000);
}

}  // namespace

// Of repeated fields the first is returned. `name` must be in lower case.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// The result is a view into `text` and lives no longer than it.
std::string_view trim_head_text(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for a negative char.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair(lower_ascii(trim_head_text(line.substr(0, colon))),
                     std::string(trim_head_text(line.substr(colon + 1))));
}

std::string head_too_large_text(std::size_t head_bytes) {
    return "Too large response headers: " + std::to_string(head_bytes) + " > " +
           std::to_string(HTTP_MAX_HEAD_BYTES);
}

std::string body_too_large_text(std::size_t max_body) {
    return "Response body exceeds " + std::to_string(max_body) + " bytes";
}

std::string sink_refused_text() {
    return "Failure writing output to destination";
}

TransportFailure transport_failure(Class cls, const std::string& url, std::string cause) {
    TransportFailure f{cls, describe(cls, url), {}};
    // The cause can quote the URL as well, so it is redacted like the main text. An empty cause
    // adds no entry.
    if (!cause.empty()) f.causes.push_back(redact_url_credentials(cause));
    return f;
}

// The variable for the URL's scheme comes first, then ALL_PROXY, each in upper case before lower.
// The no_proxy list is only carried along: `proxy` is filled even for a host the list names, and
// libcurl applies the exception.
ProxySettings proxy_settings_for(std::string_view url) {
    ProxySettings settings;
    const char* proxy = nullptr;
    if (scheme_is(url, "https")) {
        proxy = env_value("HTTPS_PROXY");
        if (proxy == nullptr) proxy = env_value("https_proxy");
    } else if (scheme_is(url, "http")) {
        // Under CGI, HTTP_PROXY can be set by a request's "Proxy:" header,
        // so only the lower-case name is trusted there.
        if (std::getenv("REQUEST_METHOD") == nullptr) proxy = env_value("HTTP_PROXY");
        if (proxy == nullptr) proxy = env_value("http_proxy");
    }
    if (proxy == nullptr) proxy = env_value("ALL_PROXY");
    if (proxy == nullptr) proxy = env_value("all_proxy");
    if (proxy != nullptr) settings.proxy = proxy;
    const char* no_proxy = env_value("NO_PROXY");
    if (no_proxy == nullptr) no_proxy = env_value("no_proxy");
    if (no_proxy != nullptr) settings.no_proxy = no_proxy;
    return settings;
}

HttpTransport::HttpTransport(std::chrono::seconds timeout, std::chrono::seconds connect_timeout)
    : timeout_(timeout), connect_timeout_(connect_timeout) {}

// A null curl_ means global_init never succeeded here, so there is nothing to undo. The handle
// must go before global_cleanup.
HttpTransport::~HttpTransport() {
    if (curl_ == nullptr) return;
    if (handle_ != nullptr) curl_->easy_cleanup(static_cast<CURL*>(handle_));
    curl_->global_cleanup();
}

std::expected<void, TransportFailure> HttpTransport::ensure_handle(const std::string& url) {
    if (curl_ == nullptr) {
        auto api = CurlApi::load();
        if (!api) return std::unexpected(transport_failure(Class::Builder, url, api.error()));
        if (CURLcode code = api->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            return std::unexpected(
                transport_failure(Class::Builder, url, api->easy_strerror(code)));
        }
        // Stored only after global_init succeeded, which keeps the destructor's global_cleanup
        // paired with it. A failure above leaves curl_ null, so the next request tries again; a
        // failed easy_init below does not repeat the global step.
        curl_ = std::make_unique<const CurlApi>(*api);
    }
    if (handle_ == nullptr) {
        handle_ = curl_->easy_init();
        if (handle_ == nullptr) {
            return std::unexpected(
                transport_failure(Class::Builder, url, "failed to create HTTP handle"));
        }
    }
    return {};
}

std::expected<HttpResponse, TransportFailure> HttpTransport::perform(const HttpRequest& request) {
    const std::string& url = request.url;
    // Runs before the path is chosen, so both connections get checked headers. The message names
    // the header but leaves out its value.
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !valid_header_part(name) || !valid_header_part(value)) {
            return std::unexpected(
                transport_failure(Class::Builder, url, "invalid header: " + name));
        }
    }
    // The same decision libcurl would take: a plain-http URL with no proxy
    // set is a direct connection, which needs neither libcurl nor TLS.
    if (auto target = plain_target(url); target && proxy_settings_for(url).proxy.empty()) {
        // Kept as a member between requests, like the libcurl handle.
        if (plain_ == nullptr) plain_ = std::make_unique<PlainConnection>();
        return plain_->perform(request, *target, request.timeout.value_or(timeout_),
                               connect_timeout_);
    }
    if (auto ready = ensure_handle(url); !ready) return std::unexpected(ready.error());
    const CurlApi& api = *curl_;
    CURL* curl = static_cast<CURL*>(handle_);
    // Reset keeps the connection cache, so the next request reuses the
    // kept-alive connection; every option is set afresh below.
    api.easy_reset(curl);

    // Zeroed so that an empty first character later shows that libcurl wrote no message.
    char errors[CURL_ERROR_SIZE] = {};
    Exchange exchange;
    exchange.max_body = request.max_body;
    exchange.sink = request.sink;
    api.easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
    api.easy_setopt(curl, CURLOPT_URL, url.c_str());
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would be unsound in a program with
    // several threads.
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A 3xx answer is returned to the caller as it is.
    api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, caught<on_body>);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, caught<on_header>);
    api.easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    // Without this, a proxy's 200 reply to CONNECT would reach on_header and set head_done, and a
    // TLS failure after it would pass for a broken body of the server's answer.
    api.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, clamp_ms(request.timeout.value_or(timeout_)));
    api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(connect_timeout_));
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const char* ca_file = env_value("SSL_CERT_FILE");
    const char* ca_dir = env_value("SSL_CERT_DIR");
    // Null when SSL_CERT_FILE is unset, which leaves the CA directory as the source of
    // certificates.
    api.easy_setopt(curl, CURLOPT_CAINFO, ca_file);
    api.easy_setopt(curl, CURLOPT_CAPATH, ca_dir != nullptr ? ca_dir : kDefaultCaPath);

    ProxySettings proxy = proxy_settings_for(url);
    // Set explicitly (empty disables) so libcurl's own partial reading of the
    // environment never disagrees with ours.
    api.easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
    api.easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy.c_str());

    if (request.method == "GET") {
        api.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Tells libcurl to expect no body; a custom "HEAD" method word alone would leave it
        // waiting for the announced length.
        api.easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") {
            // Changes only the method word; whether a body is sent is settled by the options
            // below.
            api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // POST and PUT go out with a body even when none was given, as one of length 0. A DELETE
        // without a body sends none.
        if (request.body || request.method == "POST" || request.method == "PUT") {
            std::string_view body = request.body.value_or(std::string_view());
            api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(body.size()));
            // libcurl does not copy these bytes, so they must stay in place until easy_perform
            // returns. A null pointer would make it ask a read callback for the data, hence the ""
            // for an absent body.
            api.easy_setopt(curl, CURLOPT_POSTFIELDS, body.data() != nullptr ? body.data() : "");
        }
    }

    curl_slist* headers = nullptr;
    // No "Expect: 100-continue" round trip before larger bodies.
    headers = api.slist_append(headers, "Expect:");
    for (const auto& [name, value] : request.headers) {
        // libcurl reads "Name:" with nothing after it as an order to drop that header; "Name;"
        // sends it with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = api.slist_append(headers, line.c_str());
    }
    api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode code = api.easy_perform(curl);
    api.slist_free_all(headers);
    // The handle outlives this call, so its pointers to the freed list and to the local error
    // buffer are cleared.
    api.easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    api.easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // Placed after the list is freed, so that throwing leaks nothing.
    if (exchange.thrown) std::rethrow_exception(exchange.thrown);
    // Taken before the code is examined, so a response with body_failure still carries the part
    // that arrived.
    exchange.response.body = exchange.body.take();

    if (code == CURLE_OK) {
        long status = 0;
        api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        exchange.response.status = static_cast<std::uint16_t>(status);
        return std::move(exchange.response);
    }

    curl_off_t pretransfer = 0;
    long request_size = 0;
    api.easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    api.easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
    // Any one of these shows that the connection was up, which makes a time-out Timeout and not
    // Connect.
    bool connected = pretransfer > 0 || request_size > 0 || exchange.head_done;
    Class cls = classify(code, connected);
    std::string cause = errors[0] != '\0' ? std::string(errors) : api.easy_strerror(code);
    if (exchange.stopped) {
        // The callback's reason is the real one; libcurl knows only that a write failed.
        std::tie(cls, cause) = *exchange.stopped;
    } else if (code == CURLE_OUT_OF_MEMORY && exchange.head_bytes > 0) {
        // How libcurl refuses a head line over its limit.
        cls = Class::Send;
        cause = "Too large response headers";
    }
    if (exchange.head_done) {
        // A connection reset during the body arrives as CURLE_RECV_ERROR, classed Send; with the
        // head complete it is a body failure. Other classes, such as Timeout, stay.
        if (cls == Class::Send) cls = Class::Body;
        exchange.response.body_failure = transport_failure(cls, url, cause);
        // True only when on_body passed max_body, not when the sink refused a piece.
        exchange.response.body_failure->repeats = exchange.response.body_over_limit;
        return std::move(exchange.response);
    }
    return std::unexpected(transport_failure(cls, url, cause));
}

}  // namespace korvel
