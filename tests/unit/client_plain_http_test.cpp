/*
 * Checks the plain HTTP client in memory, without opening a connection. A URL is first taken apart
 * into a target, the target and a request give the text of the request head, and a ResponseReader
 * turns the bytes of the answer into status, headers and body. The reader is fed pieces cut at
 * chosen places, told of the peer's close where there is one, and only then asked whether it is
 * done, has failed or leaves a reusable connection. A 2xx body can go to a sink instead of the
 * response, and the last test follows both ways.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "client/plain_http.h"

namespace {

using korvel::HttpRequest;
using korvel::PlainTarget;
using korvel::ResponseReader;
using Class = korvel::TransportFailure::Class;

// A URL this client cannot serve directly gives no target: https, a user and password in the URL,
// or text that is no URL.
TEST(PlainHttpTarget, TakesOnlyDirectHttpUrlsApart) {
    struct Case {
        std::string url;
        // All three are absent together when no target is expected, and host alone decides which
        // outcome is checked.
        std::optional<std::string> host, authority, path;
        std::uint16_t port = 80;
    };
    // The host is lower-cased and loses its IPv6 brackets, while the authority keeps them. The
    // authority drops port 80 even when the URL spells it out. The path keeps the query, loses the
    // fragment and becomes a slash when missing.
    const Case cases[] = {
        {"http://127.0.0.1:3000/events", "127.0.0.1", "127.0.0.1:3000", "/events", 3000},
        {"http://LocalHost:3000/query?x=1#frag", "localhost", "localhost:3000", "/query?x=1", 3000},
        {"http://relay.example", "relay.example", "relay.example", "/", 80},
        {"http://relay.example:80/a", "relay.example", "relay.example", "/a", 80},
        {"http://[::1]:8080/", "::1", "[::1]:8080", "/", 8080},
        {"https://relay.example/events", {}, {}, {}},
        {"http://user:pw@127.0.0.1:3000/", {}, {}, {}},
        {"not a url", {}, {}, {}},
    };
    for (const auto& c : cases) {
        auto target = korvel::plain_target(c.url);
        ASSERT_EQ(target.has_value(), c.host.has_value()) << c.url;
        if (!target) continue;
        EXPECT_EQ(target->host, *c.host) << c.url;
        EXPECT_EQ(target->authority, *c.authority) << c.url;
        EXPECT_EQ(target->path, *c.path) << c.url;
        EXPECT_EQ(target->port, c.port) << c.url;
    }
}

// The requests leave their second field empty, since host and path come from the target passed
// beside them.
TEST(PlainHttpRequestHead, WritesWhatLibcurlWrites) {
    PlainTarget target{"127.0.0.1", 3000, "127.0.0.1:3000", "/events"};
    std::string body = R"({"a":1})";
    struct Case {
        HttpRequest request;
        std::string head;
    };
    // The caller's Accept replaces the default one, and a header with an empty value is written
    // without a space after the colon. The body of 7 bytes gives Content-Length: 7. A POST without
    // a body still announces length 0 and a form type, a DELETE without one announces nothing, and
    // neither does a HEAD that was given a body.
    const Case cases[] = {
        {{"POST",
          "",
          {{"Authorization", "Nostr x"}, {"Content-Type", "application/json"}, {"X-Empty", ""}},
          body,
          {}},
         "POST /events HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nAccept: */*\r\nAuthorization: Nostr "
         "x\r\n"
         "Content-Type: application/json\r\nX-Empty:\r\nContent-Length: 7\r\n\r\n"},
        {{"GET", "", {{"Accept", "application/nostr+json"}}, {}, {}},
         "GET /events HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nAccept: application/nostr+json\r\n\r\n"},
        {{"POST", "", {}, {}, {}},
         "POST /events HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nAccept: */*\r\nContent-Length: 0\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n\r\n"},
        {{"DELETE", "", {}, {}, {}},
         "DELETE /events HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nAccept: */*\r\n\r\n"},
        {{"HEAD", "", {}, body, {}},
         "HEAD /events HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nAccept: */*\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(korvel::request_head(c.request, target), c.head);
}

// One answer as it arrives and the state expected after it. In the table an answer is either done
// or has a failure, and a reusable connection appears only with a done answer.
struct Reading {
    std::vector<std::string> chunks;  // as received, then the peer closes when `closed`
    bool closed;
    bool head_request;
    // Expected
    bool done;
    bool reusable;
    // Stays 0 when no valid status line was completed.
    std::uint16_t status;
    // What arrived before a failure is kept: 5 of 20 announced bytes leave "hello" and 15
    // remaining.
    std::string body;
    std::optional<Class> failure;
    std::string cause;
};

// The same close can end an answer well or badly. Without a length or chunks it marks the end of
// the body, and with either of them it cuts the body short.
TEST(PlainHttpResponse, ReadsBodiesAndClassesFailuresAsLibcurlDoes) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const Reading cases[] = {
        // Content-Length, split anywhere, kept alive.
        {{"HTTP/1.1 201 Cre", "ated\r\nContent-Length: 5\r\n\r", "\nhel", "lo"},
         false,
         false,
         true,
         true,
         201,
         "hello",
         {},
         ""},
        // Chunked with an extension and a trailer.
        {{ok + "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n",
          " world\r\n0\r\nX-T: 1\r\n\r\n"},
         false,
         false,
         true,
         true,
         200,
         "hello world",
         {},
         ""},
        // Until close, never reused.
        {{ok + "\r\nall ", "the rest"}, true, false, true, false, 200, "all the rest", {}, ""},
        // Connection: close and HTTP/1.0 end the connection.
        {{ok + "Connection: close\r\nContent-Length: 2\r\n\r\nok"},
         false,
         false,
         true,
         false,
         200,
         "ok",
         {},
         ""},
        {{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         false,
         false,
         true,
         false,
         200,
         "ok",
         {},
         ""},
        // An interim answer, then the real one.
        {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"},
         false,
         false,
         true,
         true,
         204,
         "",
         {},
         ""},
        // A HEAD answer's length announces no body.
        {{ok + "Content-Length: 9\r\n\r\n"}, false, true, true, true, 200, "", {}, ""},
        // Cut short.
        {{ok + "Content-Length: 20\r\n\r\nhello"},
         true,
         false,
         false,
         false,
         200,
         "hello",
         Class::Body,
         "transfer closed with 15 bytes remaining to read"},
        {{ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
         true,
         false,
         false,
         false,
         200,
         "hello",
         Class::Body,
         "transfer closed with outstanding read data remaining"},
        {{}, true, false, false, false, 0, "", Class::Send, "Empty reply from server"},
        {{"HTTP/1.1 200 OK"},
         true,
         false,
         false,
         false,
         0,
         "",
         Class::Send,
         "Empty reply from server"},
        // libcurl keeps a head cut after its status line as the answer.
        {{ok + "X-A: b\r\nContent-Le"}, true, false, true, false, 200, "", {}, ""},
        // Not HTTP/1.x.
        {{"FOO BAR\r\n\r\n"},
         false,
         false,
         false,
         false,
         0,
         "",
         Class::Builder,
         "Received HTTP/0.9 when not allowed"},
        {{"HTTP/1.1 abc OK\r\n\r\n"},
         false,
         false,
         false,
         false,
         0,
         "",
         Class::Builder,
         "Unsupported HTTP version in response"},
        {{ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"},
         false,
         false,
         false,
         false,
         200,
         "",
         Class::Send,
         "Illegal or missing hexadecimal sequence in chunked-encoding"},
        // Bytes past the answer make the connection unusable.
        {{ok + "Content-Length: 2\r\n\r\nokEXTRA"}, false, false, true, false, 200, "ok", {}, ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Reading& c = cases[i];
        ResponseReader reader(c.head_request);
        for (const auto& chunk : c.chunks) reader.feed(chunk);
        // Cases without a close must be settled by their bytes alone, so a reader that waited for
        // the peer would not be done here.
        if (c.closed) reader.close();
        // The cases have no names, so a failed check prints the index, counted from zero: 7 is the
        // Content-Length body cut short.
        EXPECT_EQ(reader.done(), c.done) << i;
        EXPECT_EQ(reader.reusable(), c.reusable) << i;
        EXPECT_EQ(reader.response().status, c.status) << i;
        EXPECT_EQ(reader.response().body, c.body) << i;
        ASSERT_EQ(reader.failure().has_value(), c.failure.has_value()) << i;
        if (c.failure) {
            EXPECT_EQ(reader.failure()->cls, *c.failure) << i;
            EXPECT_EQ(reader.failure()->cause, c.cause) << i;
        }
    }
}

// Spaces around a value are trimmed, a repeated name keeps an entry for each line, and the trailer
// joins the same list after the head's own fields.
TEST(PlainHttpResponse, KeepsHeaderNamesLowerCaseInArrivalOrderWithTrailers) {
    ResponseReader reader(false);
    reader.feed(
        "HTTP/1.1 200 OK\r\nContent-Type:  application/json \r\nX-Twice: 1\r\nx-twice: 2\r\n"
        "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-Trailer: t\r\n\r\n");
    // No close is needed: the zero chunk and the blank line after the trailer end the answer.
    ASSERT_TRUE(reader.done());
    const korvel::HttpHeaders expected{{"content-type", "application/json"},
                                       {"x-twice", "1"},
                                       {"x-twice", "2"},
                                       {"transfer-encoding", "chunked"},
                                       {"x-trailer", "t"}};
    EXPECT_EQ(reader.response().headers, expected);
    // Looking up a repeated name gives its first value.
    EXPECT_EQ(reader.response().header("x-twice"), "1");
    EXPECT_EQ(reader.response().body, "{}");
}

// Keeps what it is handed, up to `room` bytes; refuses more.
struct KeepingSink final : korvel::BodySink {
    explicit KeepingSink(std::size_t room) : room(room) {}
    bool take(std::string_view bytes) override {
        // The subtraction cannot wrap, because kept grows only by pieces that fit and so never
        // exceeds room. A piece is taken whole or not at all, and one that fills the room exactly
        // is accepted.
        if (bytes.size() > room - kept.size()) return false;
        kept.append(bytes);
        return true;
    }
    std::size_t room;
    std::string kept;
};

// Only a 2xx answer reaches the sink, and its response body then stays empty. The 404 keeps its
// text in the response and the sink gets nothing.
TEST(PlainHttpResponse, HandsTheBodyOfA2xxAnswerToItsSinkAsItArrives) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::size_t no_limit = korvel::HTTP_MAX_BODY_BYTES;
    struct Case {
        const char* name;
        std::string bytes;  // fed 3 bytes at a time, then the peer closes
        std::size_t room;
        std::size_t max_body;
        std::string sunk;
        std::string body;   // what the response keeps
        std::string cause;  // of the body failure, when there is one
    };
    // The results depend on how the 3-byte pieces fall. The refusing sink's head is 39 bytes, so
    // the body comes as 012, 345, 678 and 9: 345 does not fit the one byte left, and 9 would fit
    // but is no longer offered. In the limit case the 19-byte head leaves 01, then 234, and 567
    // would make 8 bytes against a limit of 6.
    const Case cases[] = {
        {"by length", ok + "Content-Length: 10\r\n\r\n0123456789", 100, no_limit, "0123456789", "",
         ""},
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 100,
         no_limit, "abcde", "", ""},
        {"until the close", "HTTP/1.1 206 Partial\r\n\r\nall of it", 100, no_limit, "all of it", "",
         ""},
        {"after an interim answer",
         "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok", 100, no_limit, "ok",
         "", ""},
        {"an error answer keeps its text",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", 100, no_limit, "",
         "not found", ""},
        {"a sink that refuses", ok + "Content-Length: 10\r\n\r\n0123456789", 4, no_limit, "012", "",
         "Failure writing output to destination"},
        {"the limit counts what the sink took", ok + "\r\n0123456789", 100, 6, "01234", "",
         "Response body exceeds 6 bytes"},
    };
    for (const auto& c : cases) {
        // Declared before the reader, which is given its address, so it is destroyed after it.
        KeepingSink sink(c.room);
        ResponseReader reader(false, c.max_body, &sink);
        for (std::size_t at = 0; at < c.bytes.size(); at += 3) {
            reader.feed(std::string_view(c.bytes).substr(at, 3));
        }
        // Called in each case, also when the length or the last chunk has already ended the
        // answer. Such a late close must not turn into a failure.
        reader.close();
        EXPECT_EQ(sink.kept, c.sunk) << c.name;
        EXPECT_EQ(reader.response().body, c.body) << c.name;
        ASSERT_EQ(reader.failure().has_value(), !c.cause.empty()) << c.name;
        if (!c.cause.empty()) {
            // The sink's refusal and the size limit share this class, so only the cause tells them
            // apart.
            EXPECT_EQ(reader.failure()->cls, Class::Body) << c.name;
            EXPECT_EQ(reader.failure()->cause, c.cause) << c.name;
        }
    }
}

}  // namespace
