// What a broken or hostile relay can cost the client: bounded heads, bodies
// and deadlines, and paged reads that stop when the relay's cursor is stuck.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/body_buffer.h"
#include "client/cursor_guard.h"
#include "client/http.h"
#include "client/plain_http.h"

namespace {

using korvel::ResponseReader;
using Class = korvel::TransportFailure::Class;
using nlohmann::json;

std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// The whole-head limit is 307200 bytes, and the total is reported with the line that crossed it: a
// 17-byte status line and 3042 flood lines of 101 bytes make 307259. A single line has a lower
// limit of its own, and its refusal names no numbers.
TEST(PlainHttpLimits, HeadsTrailersAndBodiesStopAtTheirLimits) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string line = "X-Flood: " + std::string(90, 'y') + "\r\n";  // 101 bytes
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t max_body;
        bool head_done;
        std::optional<Class> failure;
        std::string cause;
    };
    // Interim heads add up in one count: 12288 of them at 25 bytes fill 307200 exactly, which
    // still passes, and the next 23-byte status line makes 307223. Trailers go on from the 47
    // bytes of the head, and the chunk between them is not counted: 47 plus 3042 times 101 is
    // 307289. Editing a header text here shifts these totals.
    const Case cases[] = {
        {"header lines past the whole-head limit", ok + repeat(line, 3100), 100, false, Class::Send,
         "Too large response headers: 307259 > 307200"},
        {"a head just within it", ok + repeat(line, 3040) + "Content-Length: 0\r\n\r\n", 100, true,
         std::nullopt, ""},
        {"interim heads count too", repeat("HTTP/1.1 100 Continue\r\n\r\n", 12500), 100, false,
         Class::Send, "Too large response headers: 307223 > 307200"},
        {"trailers count too", chunked + "2\r\n[]\r\n0\r\n" + repeat(line, 3100), 100, true,
         Class::Send, "Too large response headers: 307289 > 307200"},
        {"one endless head line", ok + "X-Long: " + std::string(110 * 1024, 'a'), 100, false,
         Class::Send, "Too large response headers"},
        {"one endless chunk size line", chunked + "5;" + std::string(110 * 1024, 'e'), 100, true,
         Class::Send, "Illegal or missing hexadecimal sequence in chunked-encoding"},
        // Lines just past their limit whose ends come in the piece that
        // crosses it: refused as they are when cut elsewhere.
        {"a head line past its limit, ended",
         ok + "X-Long: " + std::string(100 * 1024, 'a') + "\r\n\r\n", 100, false, Class::Send,
         "Too large response headers"},
        {"a chunk size line past its limit, ended",
         chunked + "5;" + std::string(100 * 1024, 'e') + "\r\nhello\r\n0\r\n\r\n", 100, true,
         Class::Send, "Illegal or missing hexadecimal sequence in chunked-encoding"},
        {"a body up to the limit", ok + "Content-Length: 10\r\n\r\n0123456789", 10, true,
         std::nullopt, ""},
        {"a longer body with a length", ok + "Content-Length: 11\r\n\r\n0123456789a", 10, true,
         Class::Body, "Response body exceeds 10 bytes"},
        {"a longer body until close", ok + "\r\n" + std::string(11, 'x'), 10, true, Class::Body,
         "Response body exceeds 10 bytes"},
        {"a longer chunked body", chunked + "6\r\n012345\r\n5\r\n6789a\r\n0\r\n\r\n", 10, true,
         Class::Body, "Response body exceeds 10 bytes"},
    };
    for (const auto& c : cases) {
        ResponseReader reader(false, c.max_body);
        // As a socket delivers it: in pieces.
        for (std::size_t at = 0; at < c.bytes.size(); at += 16384) {
            // Feeding goes on after a failure, and the first verdict has to stand. The flood of
            // 3100 lines is 313117 bytes long, so it fails within the 19th piece and a 20th still
            // follows.
            reader.feed(std::string_view(c.bytes).substr(at, 16384));
        }
        EXPECT_EQ(reader.head_done(), c.head_done) << c.name;
        EXPECT_LE(reader.response().body.size(), c.max_body) << c.name;
        // Ends the test when just one side has a failure, so that both can be dereferenced further
        // down.
        ASSERT_EQ(reader.failure().has_value(), c.failure.has_value()) << c.name;
        if (!c.failure) continue;
        EXPECT_EQ(reader.failure()->cls, *c.failure) << c.name;
        EXPECT_EQ(reader.failure()->cause, c.cause) << c.name;
    }
}

// Overfills a body in three framings: until close, by length and chunked. The ceiling 983041 is 15
// pieces of 65536 bytes plus one, so an unframed body reaches its last piece with room for a
// single byte.
TEST(PlainHttpLimits, ABodyHoldsNoMoreRoomThanItsCeiling) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Ceilings just past a size that doubling reaches, where a string
    // regrown as usual would take nearly twice the ceiling.
    for (const std::size_t max_body : {std::size_t{1'000'003}, std::size_t{983'041}}) {
        for (const std::string& head :
             {ok + "\r\n", ok + "Content-Length: " + std::to_string(max_body * 3) + "\r\n\r\n",
              ok + "Transfer-Encoding: chunked\r\n\r\n"}) {
            const bool chunked = head.find("chunked") != std::string::npos;
            // The chunk size is hexadecimal: 1000 announces the 4096 bytes that follow. A size
            // that did not match would end the loop with a framing error and not with the size
            // limit.
            const std::string piece =
                chunked ? "1000\r\n" + std::string(4096, 'x') + "\r\n" : std::string(65536, 'x');
            ResponseReader reader(false, max_body);
            // The loop after this has no count of its own and ends only when the reader refuses
            // the body. It tests for a failure before each piece, so a refusal that comes with the
            // head is handled too.
            reader.feed(head);
            while (!reader.failure()) reader.feed(piece);
            EXPECT_EQ(reader.failure()->cause, korvel::body_too_large_text(max_body)) << head;
            EXPECT_LE(reader.response().body.capacity(), max_body) << head;
            // Holds for an empty body as well. For a chunked one it shows that no size line or
            // line end was stored among the data.
            EXPECT_EQ(reader.response().body.find_first_not_of('x'), std::string::npos) << head;
        }
    }
}

// Appends a known pattern piece by piece, takes it out as one string and then checks that the
// buffer is empty again.
TEST(BodyBuffer, TakesTheBodyWholeInTheRoomItNeeds) {
    struct Case {
        std::size_t reserved;
        std::size_t piece;
        std::size_t total;
    };
    const Case cases[] = {
        {0, 7, 0},                      // nothing
        {0, 1000, 60'000},              // small: one string
        {5'000'000, 65536, 5'000'000},  // its length known: its room
        {0, 65536, 3'500'001},          // unknown: blocks, joined
        {0, 3'000'000, 3'000'000},      // one piece over several blocks
        {100, 4093, 2'100'000},         // a length that was too short
    };
    for (const auto& c : cases) {
        korvel::BodyBuffer buffer;
        buffer.reserve(c.reserved);
        std::string expected;
        for (std::size_t at = 0; at < c.total; at += c.piece) {
            // The last piece is cut to what is left: 3500001 bytes make 53 pieces of 65536 and one
            // of 26593.
            std::string piece(std::min(c.piece, c.total - at), '\0');
            // The pattern repeats every 251 bytes, an odd prime, so it never lines up with blocks
            // whose size is a power of two. Two such blocks joined in the wrong order would show.
            for (std::size_t i = 0; i < piece.size(); ++i)
                piece[i] = static_cast<char>((at + i) % 251);
            buffer.append(piece);
            expected += piece;
        }
        EXPECT_EQ(buffer.size(), c.total);
        const std::string body = buffer.take();
        // Compared as a bool, so a mismatch prints the total and not megabytes of body.
        EXPECT_TRUE(body == expected) << c.total;
        // Above 65536 bytes the capacity must be exact, the larger of the total and the reserve:
        // reserving 100 and appending 2100000 bytes leaves room for 2100000.
        if (c.total > 65536) {
            EXPECT_EQ(body.capacity(), std::max(c.total, c.reserved)) << c.total;
        }
        EXPECT_EQ(buffer.size(), 0u);
        EXPECT_TRUE(buffer.take().empty());
    }
}

// A steady clock counting nanoseconds in 64 signed bits ends near 9223372036 seconds, so a span of
// 9300000000 does not fit. The result must then be the clock's maximum, since a plain sum would
// overflow.
TEST(PlainHttpDeadline, SaturatesInsteadOfOverflowing) {
    using std::chrono::seconds;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const std::pair<seconds, std::optional<Clock::time_point>> cases[] = {
        {seconds(1), start + seconds(1)},
        {seconds(30), start + seconds(30)},
        {seconds(9'300'000'000), std::nullopt},
        {seconds(std::numeric_limits<seconds::rep>::max()), std::nullopt},
    };
    for (const auto& [span, expected] : cases) {
        EXPECT_EQ(korvel::deadline_after(start, span), expected.value_or(Clock::time_point::max()))
            << span.count();
    }
}

// The guard is told of each filter sent and then asked about the next. A cursor is the pair of
// until and before_id: it may go back in time, or stay in its second with an id not yet sent for
// that second.
TEST(CursorGuard, StopsWhenTheRelayRepeatsOrReversesTheCursor) {
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    const std::string upper_a(64, 'A');
    auto cursor = [](std::uint64_t until, const std::string& id) {
        return json{{"kinds", {1}}, {"until", until}, {"before_id", id}};
    };
    struct Case {
        const char* name;
        std::vector<json> sent;  // filters sent, in order
        json moved;              // the filter after the last full page
        std::string stuck;       // the error text, empty when the cursor moved
    };
    // In the cycle, a comparison with the latest filter alone would see b and let a through again.
    // In the last case a was sent for second 100 but not for 99, so it counts as new there.
    const Case cases[] = {
        {"first page of a filter without cursor", {json{{"kinds", {1}}}}, cursor(100, a), ""},
        {"back in time", {json::object(), cursor(100, a)}, cursor(99, b), ""},
        {"same second, another id", {json::object(), cursor(100, b)}, cursor(100, a), ""},
        {"the same page again",
         {json::object(), cursor(100, a)},
         cursor(100, a),
         "relay query cursor is stuck at until 100, before_id " + a},
        {"ids compare without case",
         {json::object(), cursor(100, a)},
         cursor(100, upper_a),
         "relay query cursor is stuck at until 100, before_id " + upper_a},
        {"a cycle of two pages",
         {json::object(), cursor(100, a), cursor(100, b)},
         cursor(100, a),
         "relay query cursor is stuck at until 100, before_id " + a},
        {"a page newer than the until sent",
         {json{{"until", 50}}},
         cursor(100, a),
         "relay query cursor is stuck at until 100, before_id " + a},
        {"the caller's own cursor repeated",
         {cursor(100, a)},
         cursor(100, a),
         "relay query cursor is stuck at until 100, before_id " + a},
        {"a cursor seen before a later second", {cursor(100, a), cursor(99, b)}, cursor(99, a), ""},
    };
    for (const auto& c : cases) {
        korvel::CursorGuard guard;
        // Must come before check(), which judges the new cursor against all that was recorded. An
        // empty object is a first page sent without a cursor.
        for (const auto& filter : c.sent) guard.sent(filter);
        auto checked = guard.check(c.moved);
        // A cursor that moved is mapped to the empty string, so one comparison covers both
        // outcomes.
        EXPECT_EQ(checked ? std::string() : checked.error().text(), c.stuck) << c.name;
        if (!checked) {
            EXPECT_EQ(checked.error().exit_status(), 4) << c.name;
        }
    }
}

}  // namespace
