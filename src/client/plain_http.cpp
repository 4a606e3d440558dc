#include "client/plain_http.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>

#include "core/url.h"

namespace korvel {

namespace {

using Class = TransportFailure::Class;
using Clock = std::chrono::steady_clock;

constexpr const char* kBadChunk = "Illegal or missing hexadecimal sequence in chunked-encoding";

bool same_name(std::string_view a, std::string_view b) {
    return lower_ascii(a) == lower_ascii(b);
}

bool has_token(std::string_view value, std::string_view token) {
    return lower_ascii(value).find(token) != std::string::npos;
}

long long elapsed_ms(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Milliseconds until the deadline for poll(), at least 0.
int poll_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// Waits for `events` on the socket; false once the deadline has passed,
// also while a relay keeps the socket ready with a never-ending answer.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        if (Clock::now() >= deadline) return false;
        pollfd entry{fd, events, 0};
        if (::poll(&entry, 1, poll_ms(deadline)) > 0) return true;
    }
}

// Whether libcurl's path sends the request's body (and Content-Length).
bool sends_body(const HttpRequest& request) {
    return request.method != "GET" && request.method != "HEAD" &&
           (request.body || request.method == "POST" || request.method == "PUT");
}

}  // namespace

std::optional<PlainTarget> plain_target(std::string_view url) {
    auto parsed = core::parse_url(url, core::NonAsciiHosts::Refuse);
    if (!parsed || parsed->scheme != "http" || !parsed->userinfo.empty() || !parsed->host ||
        parsed->host->empty()) {
        return std::nullopt;
    }
    PlainTarget target;
    const std::string& host = *parsed->host;
    target.host = host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    target.port = parsed->port_or_default().value_or(80);
    target.authority = host;
    if (parsed->port) target.authority.append(":").append(std::to_string(*parsed->port));
    target.path = parsed->path.empty() ? "/" : parsed->path;
    if (parsed->query) target.path += "?" + *parsed->query;
    return target;
}

std::string request_head(const HttpRequest& request, const PlainTarget& target) {
    auto custom = [&](std::string_view name) {
        return std::ranges::any_of(request.headers,
                                   [&](const auto& h) { return same_name(h.first, name); });
    };
    bool has_body = sends_body(request);
    std::string head = request.method + " " + target.path + " HTTP/1.1\r\n";
    if (!custom("Host")) head += "Host: " + target.authority + "\r\n";
    if (!custom("Accept")) head += "Accept: */*\r\n";
    for (const auto& [name, value] : request.headers) {
        head += value.empty() ? name + ":\r\n" : name + ": " + value + "\r\n";
    }
    if (has_body) {
        if (!custom("Content-Length")) {
            head += "Content-Length: " + std::to_string(request.body.value_or("").size()) + "\r\n";
        }
        if (!custom("Content-Type")) head += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    return head + "\r\n";
}

void ResponseReader::fail(Class cls, std::string cause) {
    if (!failure_) failure_ = PlainFailure{cls, std::move(cause)};
}

void ResponseReader::append_body(std::string_view bytes) {
    if (bytes.size() > max_body_ - body_bytes_) {
        fail(Class::Body, body_too_large_text(max_body_));
        response_.body_over_limit = true;
        return;
    }
    body_bytes_ += bytes.size();
    if (!to_sink_) {
        body_kept_.append(bytes);
    } else if (!bytes.empty() && !sink_->take(bytes)) {
        fail(Class::Body, sink_refused_text());
    }
}

// Counts a whole head line (line end included) against the head limit.
bool ResponseReader::take_head_line(std::size_t length) {
    head_bytes_ += length;
    if (head_bytes_ <= HTTP_MAX_HEAD_BYTES) return true;
    fail(Class::Send, head_too_large_text(head_bytes_));
    return false;
}

// The head line is not complete yet, or too long to be one; fails when it
// is. False either way: more bytes are needed, or none will be read. The
// head's whole size is counted once a line is complete (the line limit
// bounds what waits), so that a verdict never depends on where the
// bytes were cut.
bool ResponseReader::head_line_missing() {
    if (pending().size() > HTTP_MAX_HEAD_LINE_BYTES) fail(Class::Send, "Too large response headers");
    return false;
}

void ResponseReader::feed(std::string_view bytes) {
    if (failure_) return;
    if (done_) {
        extra_ += bytes.size();
        return;
    }
    if (head_done_ && pending().empty() && (body_ == Body::Length || body_ == Body::UntilClose)) {
        // The body's bytes need no framing: they go on without a copy.
        parse_body_bytes(bytes);
        return;
    }
    buffer_.append(bytes);
    parse();
    // What was parsed goes once per read, not once per line: a body of
    // one-byte chunks would otherwise move the rest of the read for each.
    buffer_.erase(0, parsed_);
    parsed_ = 0;
}

void ResponseReader::close() {
    keep_alive_ = false;
    if (done_ || failure_) return;
    if (!head_done_) {
        // libcurl keeps a head cut short after its status line as the
        // answer, and calls a close before any whole line an empty reply.
        if (status_seen_) {
            done_ = true;
        } else {
            fail(Class::Send, "Empty reply from server");
        }
    } else if (body_ == Body::UntilClose) {
        done_ = true;
    } else if (body_ == Body::Length) {
        fail(Class::Body, "transfer closed with " + std::to_string(*length_ - body_bytes_) +
                              " bytes remaining to read");
    } else {
        fail(Class::Body, "transfer closed with outstanding read data remaining");
    }
}

void ResponseReader::parse() {
    while (!done_ && !failure_) {
        if (!head_done_) {
            if (!parse_head()) return;
        } else if (body_ == Body::Chunked) {
            if (!parse_chunks()) return;
        } else {
            parse_body_bytes(pending());
            parsed_ = buffer_.size();
            return;
        }
    }
    if (done_) {
        extra_ += pending().size();
        parsed_ = buffer_.size();
    }
}

// Bytes of a body sent as is (by length or until the close).
void ResponseReader::parse_body_bytes(std::string_view bytes) {
    std::size_t take = bytes.size();
    if (body_ == Body::Length) take = std::min(take, *length_ - body_bytes_);
    append_body(bytes.substr(0, take));
    extra_ += bytes.size() - take;
    if (body_ == Body::Length && body_bytes_ == *length_) done_ = true;
}

// One head line; false when more bytes are needed.
bool ResponseReader::parse_head() {
    const std::string_view buffer = pending();
    if (!status_seen_ && buffer.size() < 5 && std::string_view("HTTP/").starts_with(buffer)) {
        return false;
    }
    if (!status_seen_ && !buffer.starts_with("HTTP/")) {
        fail(Class::Builder, "Received HTTP/0.9 when not allowed");
        return false;
    }
    std::size_t end = buffer.find('\n');
    if (end == std::string::npos || end > HTTP_MAX_HEAD_LINE_BYTES) return head_line_missing();
    if (!take_head_line(end + 1)) return false;
    std::string_view line = trim_head_text(buffer.substr(0, end));
    if (!status_seen_) {
        // "HTTP/1.x NNN reason": a 1.x version and three digits.
        bool ok = line.size() >= 12 && line.substr(0, 7) == "HTTP/1." &&
                  std::isdigit(static_cast<unsigned char>(line[7])) && line[8] == ' ' &&
                  std::all_of(line.begin() + 9, line.begin() + 12,
                              [](char c) { return std::isdigit(c); });
        if (!ok) {
            fail(Class::Builder, "Unsupported HTTP version in response");
            return false;
        }
        response_.status = static_cast<std::uint16_t>(std::stoi(std::string(line.substr(9, 3))));
        keep_alive_ = line[7] != '0';
        status_seen_ = true;
    } else if (line.empty()) {
        finish_head();
    } else if (auto field = parse_header_line(line)) {
        if (field->first == "connection") {
            if (has_token(field->second, "close")) keep_alive_ = false;
            if (has_token(field->second, "keep-alive")) keep_alive_ = true;
        }
        response_.headers.push_back(std::move(*field));
    }
    parsed_ += end + 1;
    return true;
}

void ResponseReader::finish_head() {
    if (response_.status < 200) {
        // An interim answer: the real head follows.
        response_ = HttpResponse{};
        status_seen_ = false;
        return;
    }
    head_done_ = true;
    to_sink_ = sink_ != nullptr && response_.status >= 200 && response_.status <= 299;
    std::optional<std::string> length = response_.header("content-length");
    std::optional<std::string> coding = response_.header("transfer-encoding");
    if (head_request_ || response_.status == 204 || response_.status == 304) {
        body_ = Body::None;
        done_ = true;
    } else if (coding && has_token(*coding, "chunked")) {
        body_ = Body::Chunked;
        chunked_ = true;
    } else if (length) {
        std::size_t value = 0;
        auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
        if (error != std::errc() || end != length->data() + length->size()) {
            fail(Class::Send, "Invalid Content-Length: " + *length);
            return;
        }
        body_ = Body::Length;
        length_ = value;
        done_ = value == 0;
        // Room for the whole body at once: a body regrown as it arrives
        // would hold up to twice its size.
        if (!to_sink_) body_kept_.reserve(std::min(value, max_body_));
    } else {
        body_ = Body::UntilClose;
        keep_alive_ = false;
    }
}

// Chunk sizes, data and trailers; false when more bytes are needed.
bool ResponseReader::parse_chunks() {
    const std::string_view buffer = pending();
    if (chunk_ == Chunk::Data) {
        std::size_t take = std::min(chunk_left_, buffer.size());
        append_body(buffer.substr(0, take));
        parsed_ += take;
        chunk_left_ -= take;
        if (chunk_left_ > 0) return false;
        chunk_ = Chunk::DataEnd;
        return true;
    }
    // Trailers are head lines; a size line is a few digits, perhaps with
    // extensions, never a long one.
    const bool trailer = chunk_ == Chunk::Trailer;
    std::size_t end = buffer.find('\n');
    if (end == std::string::npos || end > HTTP_MAX_HEAD_LINE_BYTES) {
        if (trailer) return head_line_missing();
        if (buffer.size() > HTTP_MAX_HEAD_LINE_BYTES) fail(Class::Send, kBadChunk);
        return false;
    }
    if (trailer && !take_head_line(end + 1)) return false;
    std::string_view line = trim_head_text(buffer.substr(0, end));
    if (chunk_ == Chunk::Size) {
        std::string_view digits = line.substr(0, line.find(';'));
        digits = trim_head_text(digits);
        auto [stop, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), chunk_left_, 16);
        if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) {
            fail(Class::Send, kBadChunk);
            return false;
        }
        chunk_ = chunk_left_ == 0 ? Chunk::Trailer : Chunk::Data;
    } else if (chunk_ == Chunk::DataEnd) {
        chunk_ = Chunk::Size;
    } else if (line.empty()) {
        done_ = true;
    } else if (auto field = parse_header_line(line)) {
        // libcurl hands trailers to the header callback as well.
        response_.headers.push_back(std::move(*field));
    }
    parsed_ += end + 1;
    return true;
}

Clock::time_point deadline_after(Clock::time_point start, std::chrono::seconds span) {
    auto room = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max() - start);
    return span < room ? start + span : Clock::time_point::max();
}

PlainConnection::~PlainConnection() {
    drop();
}

void PlainConnection::drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    peer_.clear();
}

namespace {

struct Deadlines {
    Clock::time_point start;
    Clock::time_point total;
    Clock::time_point connect;
};

// Opens a connection to the first address that answers, as libcurl words
// its failures.
std::expected<int, PlainFailure> open_socket(const PlainTarget& target, const Deadlines& at) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string port = std::to_string(target.port);
    if (::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        return std::unexpected(
            PlainFailure{Class::Connect, "Could not resolve host: " + target.host});
    }
    Clock::time_point deadline = std::min(at.total, at.connect);
    std::string prefix = "Failed to connect to " + target.host + " port " + port + " after ";
    int fd = -1;
    bool timed_out = false;
    for (addrinfo* a = found; a != nullptr && fd < 0 && !timed_out; a = a->ai_next) {
        int s =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        int error = ::connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            if (wait_for(s, POLLOUT, deadline)) {
                socklen_t size = sizeof error;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size);
            } else {
                timed_out = true;
            }
        }
        if (error == 0 && !timed_out) {
            fd = s;
        } else {
            ::close(s);
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    std::string ms = std::to_string(elapsed_ms(at.start));
    if (!timed_out) {
        return std::unexpected(
            PlainFailure{Class::Connect, prefix + ms + " ms: Couldn't connect to server"});
    }
    if (at.connect <= at.total) {
        return std::unexpected(
            PlainFailure{Class::Connect, prefix + ms + " ms: Timeout was reached"});
    }
    return std::unexpected(
        PlainFailure{Class::Connect, "Connection timed out after " + ms + " milliseconds"});
}

// A kept-alive connection the server has closed (or written to unasked)
// reads as ready; it cannot carry a request.
bool still_open(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

enum class Outcome { Done, Retry, Failed };

struct Attempt {
    ResponseReader reader;
    std::optional<PlainFailure> failure;
    bool got_any = false;  // a byte of the answer arrived
};

// Sends the request and reads its answer on `fd`. Head and body leave in one
// gathered write (sendmsg, as writev would but without SIGPIPE), so a small
// request is one segment.
Outcome exchange(int fd, std::string_view head, std::string_view body, const Deadlines& at,
                 Attempt& attempt) {
    auto timed_out = [&] {
        std::string cause = "Operation timed out after " + std::to_string(elapsed_ms(at.start)) +
                            " milliseconds with " + std::to_string(attempt.reader.body_bytes());
        if (auto length = attempt.reader.body_length(); length && attempt.reader.head_done()) {
            cause += " out of " + std::to_string(*length);
        }
        attempt.failure = PlainFailure{Class::Timeout, cause + " bytes received"};
        return Outcome::Failed;
    };
    std::array<iovec, 2> parts{iovec{const_cast<char*>(head.data()), head.size()},
                               iovec{const_cast<char*>(body.data()), body.size()}};
    std::span<iovec> left(parts.data(), body.empty() ? 1 : 2);
    while (!left.empty()) {
        if (!wait_for(fd, POLLOUT, at.total)) return timed_out();
        msghdr message{};
        message.msg_iov = left.data();
        message.msg_iovlen = left.size();
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            attempt.failure =
                PlainFailure{Class::Send, std::string("Send failure: ") + std::strerror(errno)};
            return attempt.got_any ? Outcome::Failed : Outcome::Retry;
        }
        for (auto done = static_cast<std::size_t>(sent); !left.empty();) {
            iovec& part = left.front();
            if (done < part.iov_len) {
                part.iov_base = static_cast<char*>(part.iov_base) + done;
                part.iov_len -= done;
                break;
            }
            done -= part.iov_len;
            left = left.subspan(1);
        }
    }
    char buffer[65536];
    // After a read that got bytes the next is tried at once, a large answer
    // being likely to have more waiting; the socket is waited for only when
    // it has nothing.
    bool readable = false;
    while (!attempt.reader.done() && !attempt.reader.failure()) {
        if (readable ? Clock::now() >= at.total : !wait_for(fd, POLLIN, at.total)) {
            return timed_out();
        }
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        readable = got > 0;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            attempt.failure =
                PlainFailure{Class::Send, std::string("Recv failure: ") + std::strerror(errno)};
            return attempt.got_any ? Outcome::Failed : Outcome::Retry;
        }
        if (got == 0) {
            attempt.reader.close();
            if (!attempt.got_any) {
                attempt.failure = attempt.reader.failure();
                return Outcome::Retry;
            }
        } else {
            attempt.got_any = true;
            attempt.reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
        }
    }
    if (attempt.reader.failure()) {
        attempt.failure = attempt.reader.failure();
        return Outcome::Failed;
    }
    return Outcome::Done;
}

}  // namespace

std::expected<HttpResponse, TransportFailure> PlainConnection::perform(
    const HttpRequest& request, const PlainTarget& target, std::chrono::seconds timeout,
    std::chrono::seconds connect_timeout) {
    Deadlines at;
    at.start = Clock::now();
    // Zero means no limit, and libcurl's connect default of 300 s.
    at.total = timeout.count() > 0 ? deadline_after(at.start, timeout) : Clock::time_point::max();
    at.connect = deadline_after(
        at.start, connect_timeout.count() > 0 ? connect_timeout : std::chrono::seconds(300));
    std::string peer = target.host + ":" + std::to_string(target.port);
    if (fd_ >= 0 && (peer_ != peer || !still_open(fd_))) drop();

    std::string head = request_head(request, target);
    std::string_view body =
        sends_body(request) ? request.body.value_or(std::string_view()) : std::string_view();
    auto fail = [&](const PlainFailure& f) {
        return transport_failure(f.cls, request.url, f.cause);
    };

    // A reused connection that dies before any answer is tried once more on
    // a fresh one, as libcurl does.
    for (bool reused = fd_ >= 0;; reused = false) {
        if (fd_ < 0) {
            auto opened = open_socket(target, at);
            if (!opened) return std::unexpected(fail(opened.error()));
            fd_ = *opened;
            peer_ = peer;
        }
        Attempt attempt{ResponseReader(request.method == "HEAD", request.max_body, request.sink),
                        std::nullopt, false};
        Outcome outcome = exchange(fd_, head, body, at, attempt);
        if (outcome == Outcome::Retry && reused) {
            drop();
            continue;
        }
        if (outcome == Outcome::Done && attempt.reader.reusable()) {
            return std::move(attempt.reader.response());
        }
        drop();
        if (outcome == Outcome::Done) return std::move(attempt.reader.response());
        PlainFailure failure = *attempt.failure;
        if (!attempt.reader.head_done()) return std::unexpected(fail(failure));
        if (failure.cls == Class::Send) failure.cls = Class::Body;
        HttpResponse response = std::move(attempt.reader.response());
        response.body_failure = fail(failure);
        response.body_failure->repeats = response.body_over_limit;
        return response;
    }
}

}  // namespace korvel
