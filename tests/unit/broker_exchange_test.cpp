// The local broker protocol against a scripted fake broker on a Unix socket
// in a temporary directory: framing, size limits at their boundaries, the
// deadline (shortened here), the peer check and the strict reply reader.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "broker/protocol.h"
#include "broker/transport.h"
#include "cli/commands/integrations/integrations.h"

namespace {

using korvel::broker::BrokerAction;
using korvel::broker::ExchangeLimits;
using korvel::broker::SessionAuth;
using korvel::sdk::Uuid;
namespace integrations = korvel::cli::integrations;

// The session id and the token also appear in the request text expected by the first test, where
// the id is spelled out again; change both together.
const Uuid kSession = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const std::string kToken(64, 'a');

// What the fake broker does with one connection.
struct Step {
    // When false, the connection is closed without taking anything from it, and the recorded
    // request is empty.
    bool read_request = true;
    // The bytes written back, given the request line; none when empty.
    std::function<std::string(const std::string& request)> reply;
    bool hold_open = false;  // keep the connection until the client closes it
};

// Request ids are fresh per request: a reply echoes the one it was sent.
std::string request_id_of(const std::string& request) {
    // 14 is the length of the searched text, from the quote before request_id to the quote that
    // opens the value, and 36 is the length of a UUID in text form. The key must be present, so a
    // step whose reply uses this function has to read the request first.
    auto at = request.find("\"request_id\":\"") + 14;
    return request.substr(at, 36);
}

// Contains just the part that request_id_of looks for. Its id has the same 36 characters as a real
// one, so a reply built from it has the right length for size calculations.
const std::string kAnyRequest = R"({"request_id":"00000000-0000-4000-8000-000000000000"})";

// The extra text is placed directly before the closing brace, so it must begin with a comma. The
// line feed that ends the frame is included, and callers count it in their sizes.
std::string ok_reply(const std::string& request, const std::string& extra = "") {
    return R"({"version":1,"request_id":")" + request_id_of(request) +
           R"(","ok":true,"code":"ok","message":"")" + extra + "}\n";
}

// Serves one connection per step, in order, on its own thread. The received lines are written by
// that thread without a lock, so they may be read only after joining it, which received() does.
// Expectations that fail in the constructor are recorded by the test, but construction goes on.
class FakeBroker {
  public:
    explicit FakeBroker(std::vector<Step> steps) : steps_(std::move(steps)) {
        // The process id keeps test processes running side by side apart, and the counter keeps
        // brokers within one process apart, so no two bind the same socket path.
        dir_ = std::filesystem::temp_directory_path() /
               ("korvel-broker-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "broker.sock").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The terminating zero is not copied; it comes from the zero-initialised address. The path
        // must therefore be shorter than sun_path, which is 108 bytes on Linux.
        std::memcpy(address.sun_path, path_.data(), path_.size());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        // Started last, once the socket is listening, so a client can connect as soon as the
        // constructor returns, even if the thread has not reached accept yet.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. On Linux, shutting down the listener wakes a thread blocked in accept, so
    // the join can finish even when a test ended early and never connected. The descriptor is
    // closed only after the join, while nothing else can be using it.
    ~FakeBroker() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
        std::filesystem::remove_all(dir_);
    }
    const std::string& path() const { return path_; }
    // What each connection sent, once every step has been served.
    std::vector<std::string> received() {
        // Blocks until the script has run to its end, so call it only after the client has made as
        // many connections as there are steps. The joinable check lets the destructor, or a second
        // call, follow without joining twice.
        if (thread_.joinable()) thread_.join();
        return received_;
    }

  private:
    static std::atomic<int>& counter() {
        static std::atomic<int> value{0};
        return value;
    }
    void serve() {
        for (const Step& step : steps_) {
            int connection = ::accept(listener_, nullptr, nullptr);
            // A negative result is also how the destructor's shutdown arrives here, and it ends
            // the script early.
            if (connection < 0) return;
            std::string request;
            if (step.read_request) {
                char c;
                // Stops after the first line feed or when the client closes. A client that
                // connects and leaves without writing is therefore recorded as an empty string,
                // which several tests rely on.
                while (::read(connection, &c, 1) == 1) {
                    request += c;
                    if (c == '\n') break;
                }
            }
            received_.push_back(request);
            if (step.reply) {
                std::string bytes = step.reply(request);
                std::size_t sent = 0;
                // Replies reach about 256 KiB, more than one send may accept, so the rest is sent
                // in further rounds.
                while (sent < bytes.size()) {
                    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                    // SIGPIPE that would end the test process. The client may well be gone by
                    // then, and the loop simply stops.
                    ssize_t n =
                        ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
            }
            if (step.hold_open) {
                char c;
                // Discards whatever arrives and returns once the client closes, so the client sees
                // neither an end of stream nor more data in the meantime.
                while (::read(connection, &c, 1) > 0) {
                }
            }
            ::close(connection);
        }
    }

    std::vector<Step> steps_;
    std::filesystem::path dir_;
    std::string path_;
    int listener_ = -1;
    std::thread thread_;
    std::vector<std::string> received_;
};

// Fixes the action and the session login, so tests vary only the endpoint, the params and the
// limits. Inside FakeBroker the socket function is written ::send to keep it apart from this one.
std::expected<korvel::broker::BrokerResponse, korvel::CliError> send(
    const std::string& endpoint, nlohmann::json params = nlohmann::json::object(),
    ExchangeLimits limits = {}) {
    return integrations::exchange(endpoint, BrokerAction::IntegrationList,
                                  SessionAuth(kSession, kToken), std::move(params), limits);
}

// The params that make the request text exactly `size` bytes long.
nlohmann::json params_of_request_size(std::size_t size) {
    korvel::broker::BrokerRequest probe{
        1, Uuid(), BrokerAction::IntegrationList, SessionAuth(kSession, kToken), {{"p", ""}}};
    // Measures the request with an empty "p" and fills the difference with "x", which needs no
    // escaping and adds exactly one byte each. The default Uuid is as long in text as a fresh one.
    // The size excludes the line feed and must not be smaller than this base.
    std::size_t base = korvel::broker::encode_request(probe).size();
    return {{"p", std::string(size - base, 'x')}};
}

// A valid reply line of exactly `size` bytes, line feed included.
std::string reply_of_size(const std::string& request, std::size_t size) {
    // The base already has the quotes around the empty data and the final line feed, so the
    // padding accounts for the whole difference.
    std::string base = ok_reply(request, R"(,"data":"")");
    std::string pad(size - base.size(), 'y');
    return ok_reply(request, R"(,"data":")" + pad + "\"");
}

TEST(BrokerExchange, AcceptsGoodRepliesAndSendsOneLine) {
    const ExchangeLimits quick{std::chrono::milliseconds(5000), std::nullopt};
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> reply;
        nlohmann::json data;
    };
    // Shows what the reader tolerates: a carriage return before the line feed, bytes after the
    // line, an empty code, and an id in upper case, since ids are compared by value. A reply
    // without data yields null. In the last row the limit of 262,144 includes the line feed.
    const std::vector<Case> cases = {
        {"plain",
         [](const std::string& r) { return ok_reply(r, R"(,"data":{"b":1,"a":2})"); },
         {{"a", 2}, {"b", 1}}},
        {"crlf and bytes after the line",
         [](const std::string& r) {
             return ok_reply(r).insert(ok_reply(r).size() - 1, "\r") + "junk";
         },
         nullptr},
        {"id in upper case",
         [](const std::string& r) {
             std::string id = request_id_of(r);
             for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return R"({"version":1,"request_id":")" + id +
                    R"(","ok":true,"code":"","message":"","data":[1]})"
                    "\n";
         },
         {1}},
        {"reply line of exactly 262,144 bytes",
         [](const std::string& r) { return reply_of_size(r, 262'144); },
         std::string(262'144 - ok_reply(kAnyRequest, R"(,"data":"")").size(), 'y')},
    };
    for (const auto& c : cases) {
        FakeBroker broker({Step{true, c.reply}});
        auto reply = send(broker.path(), nlohmann::json::object(), quick);
        ASSERT_TRUE(reply) << c.name << ": " << reply.error().message();
        EXPECT_EQ(reply->data, c.data) << c.name;
        auto received = broker.received();
        ASSERT_EQ(received.size(), 1u);
        // The broker stops reading at the first line feed, so this fails when the request arrived
        // without one.
        EXPECT_EQ(received[0].find('\n'), received[0].size() - 1) << c.name;
        EXPECT_TRUE(received[0].starts_with(R"({"version":1,"request_id":")")) << c.name;
        // The search begins after the request id, which differs on each run. The match is on exact
        // text, so it also fixes the key order and the absence of spaces.
        EXPECT_NE(
            received[0].find(
                R"(,"action":"integration_list","auth":{"kind":"session","session_id":"11111111-2222-4333-8444-555555555555","token":")" +
                kToken + R"("},"params":{}})"),
            std::string::npos)
            << c.name;
    }
}

TEST(BrokerExchange, RefusesBadFramesRepliesAndMismatches) {
    const ExchangeLimits quick{std::chrono::milliseconds(5000), std::nullopt};
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> reply;
        std::string error;
    };
    // Makes a reply from a template by putting the id of the current request in place of "ID".
    // Templates without it are sent unchanged. The body is captured by value because the returned
    // function outlives this call.
    auto with = [](std::string body) {
        return [body](const std::string& r) {
            std::string text = body;
            auto at = text.find("ID");
            if (at != std::string::npos) text.replace(at, 2, request_id_of(r));
            return text;
        };
    };
    const std::string frame = "the broker returned an invalid response frame";
    const std::string invalid = "the broker returned an invalid response";
    const std::string mismatched = "the local broker returned a mismatched response";
    // The rows fall into groups. No complete line within the limit is a frame error. A line that
    // breaks the strict format is invalid, including duplicate or unknown keys and a version
    // written as "1" or 1.0. A well-formed reply with version 2 or another id is mismatched, and
    // that is decided before ok is looked at, so "denied" is not shown. A matching refusal passes
    // on the broker's message, even an empty one.
    const std::vector<Case> cases = {
        {"closes without writing", nullptr, frame},
        {"no line feed",
         with(R"({"version":1,"request_id":"ID","ok":true,"code":"","message":""})"), frame},
        {"line over 262,144 bytes", [](const std::string& r) { return reply_of_size(r, 262'145); },
         frame},
        {"empty line", with("\n"), invalid},
        {"unknown key",
         with(R"({"version":1,"request_id":"ID","ok":true,"code":"","message":"","extra":1})"
              "\n"),
         invalid},
        {"duplicate key",
         with(R"({"version":1,"request_id":"ID","ok":true,"ok":true,"code":"","message":""})"
              "\n"),
         invalid},
        {"byte-order mark",
         with("\xEF\xBB\xBF"
              R"({"version":1,"request_id":"ID","ok":true,"code":"","message":""})"
              "\n"),
         invalid},
        {"version as text",
         with(R"({"version":"1","request_id":"ID","ok":true,"code":"","message":""})"
              "\n"),
         invalid},
        {"version 1.0",
         with(R"({"version":1.0,"request_id":"ID","ok":true,"code":"","message":""})"
              "\n"),
         invalid},
        {"no code",
         with(R"({"version":1,"request_id":"ID","ok":true,"message":""})"
              "\n"),
         invalid},
        {"code null",
         with(R"({"version":1,"request_id":"ID","ok":true,"code":null,"message":""})"
              "\n"),
         invalid},
        {"session id not a UUID",
         with(R"({"version":1,"request_id":"ID","ok":true,"code":"","message":"","session_id":"x"})"
              "\n"),
         invalid},
        {"text after the object",
         with(R"({"version":1,"request_id":"ID","ok":true,"code":"","message":""} x)"
              "\n"),
         invalid},
        {"scope without collaboration_session",
         with(
             R"({"version":1,"request_id":"ID","ok":true,"code":"","message":"","scope":{"workspace_id":"w","workspace_name":"w","project_id":"p","project_name":"p","access":"read_only","source":"s"}})"
             "\n"),
         invalid},
        {"scope access admin",
         with(
             R"({"version":1,"request_id":"ID","ok":true,"code":"","message":"","scope":{"workspace_id":"w","workspace_name":"w","project_id":"p","project_name":"p","access":"admin","source":"s","collaboration_session":"c"}})"
             "\n"),
         invalid},
        {"scope key twice",
         with(
             R"({"version":1,"request_id":"ID","ok":true,"code":"","message":"","scope":{"workspace_id":"w","workspace_id":"w","workspace_name":"w","project_id":"p","project_name":"p","access":"admin","source":"s","collaboration_session":"c"}})"
             "\n"),
         invalid},
        {"version 2",
         with(R"({"version":2,"request_id":"ID","ok":true,"code":"","message":""})"
              "\n"),
         mismatched},
        {"another id, not ok",
         with(
             R"({"version":1,"request_id":"00000000-0000-4000-8000-000000000000","ok":false,"code":"","message":"denied"})"
             "\n"),
         mismatched},
        {"not ok",
         with(R"({"version":1,"request_id":"ID","ok":false,"code":"x","message":"grant revoked"})"
              "\n"),
         "grant revoked"},
        {"not ok, empty message",
         with(R"({"version":1,"request_id":"ID","ok":false,"code":"x","message":""})"
              "\n"),
         ""},
    };
    for (const auto& c : cases) {
        FakeBroker broker({Step{true, c.reply}});
        auto reply = send(broker.path(), nlohmann::json::object(), quick);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().kind(), korvel::CliError::Kind::Other) << c.name;
        EXPECT_EQ(reply.error().message(), c.error) << c.name;
    }
}

TEST(BrokerExchange, ScopeExtrasAndAbsentOptionalsAreAccepted) {
    // Unknown keys are allowed inside scope, although the same thing at the top level is refused.
    // A null session_id counts as absent, missing data reads as null, and a missing focus_digest
    // becomes an empty string.
    FakeBroker broker({Step{
        true, [](const std::string& r) {
            return ok_reply(
                r,
                R"(,"session_id":null,"next_token":"n","scope":{"workspace_id":"w","workspace_name":"w","project_id":"p","project_name":"p","access":"read_write","source":"s","collaboration_session":"c","x":{"y":[1]},"x":2})");
        }}});
    auto reply = send(broker.path());
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_FALSE(reply->session_id);
    EXPECT_EQ(reply->next_token, "n");
    EXPECT_TRUE(reply->data.is_null());
    ASSERT_TRUE(reply->scope);
    EXPECT_EQ(reply->scope->access, korvel::broker::ContextAccess::ReadWrite);
    EXPECT_EQ(reply->scope->focus_digest, "");
}

TEST(BrokerExchange, RequestSizeLimitIsCheckedAfterConnectingAndBeforeWriting) {
    {
        FakeBroker broker({Step{true, [](const std::string& r) { return ok_reply(r); }}});
        // The text of 262,143 bytes plus its line feed makes exactly 262,144, the largest request
        // that is sent. One byte more in the second half is refused.
        auto reply = send(broker.path(), params_of_request_size(262'143));
        ASSERT_TRUE(reply) << reply.error().message();
        EXPECT_EQ(broker.received().at(0).size(), 262'144u);
    }
    FakeBroker broker({Step{true, nullptr}});
    auto reply = send(broker.path(), params_of_request_size(262'144));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), "the broker request exceeded the safe limit");
    EXPECT_EQ(broker.received(), std::vector<std::string>{""});  // connected, nothing written
}

TEST(BrokerExchange, DeadlineCoversTheWholeExchange) {
    // In both steps the broker holds the connection open; closing it would give the frame error
    // instead of the timeout. The second step has already sent part of a line, which must not
    // count as an answer.
    const ExchangeLimits short_deadline{std::chrono::milliseconds(200), std::nullopt};
    for (const auto& step :
         {Step{true, nullptr, true},
          Step{true, [](const std::string&) { return std::string(R"({"version":1)"); }, true}}) {
        FakeBroker broker({step});
        auto reply = send(broker.path(), nlohmann::json::object(), short_deadline);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message(), "the local broker timed out");
    }
}

TEST(BrokerExchange, ConnectFailuresAndAForeignPeer) {
    auto reply = send("unix:///tmp/korvel-no-such-broker.sock");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(),
              "could not connect to the local broker: No such file or directory (os error 2)");
    // At 205 characters the path is too long for a Unix socket address on Linux, so the failure is
    // about the name and not about a missing file.
    reply = send("/tmp/" + std::string(200, 'x'));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(),
              "could not connect to the local broker: File name too long (os error 36)");

    // The broker runs in this process and so has this user's id. Demanding the next higher id
    // makes it look foreign. The empty record shows that the check happens before the request,
    // with its token, is written.
    FakeBroker broker({Step{true, nullptr}});
    reply = send(broker.path(), nlohmann::json::object(),
                 ExchangeLimits{std::chrono::milliseconds(5000), ::geteuid() + 1});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(),
              "could not connect to the local broker: broker socket belongs to another user");
    EXPECT_EQ(broker.received(), std::vector<std::string>{""});
}

TEST(BrokerExchange, BrokerClosingBeforeTheRequestIsWrittenIsASendError) {
    FakeBroker broker({Step{false, nullptr}});
    // A request this large is likely to be still on its way out when the broker closes. A short
    // one could fit in the socket buffer and be written successfully, and the failure would then
    // appear while reading the reply.
    auto reply = send(broker.path(), params_of_request_size(262'000));
    ASSERT_FALSE(reply);
    // Only the prefix is compared, since the rest depends on the error the system reports for the
    // broken connection.
    EXPECT_TRUE(reply.error().message().starts_with("could not send the broker request: "))
        << reply.error().message();
}

TEST(BrokerProtocol, GrantTokenIs64HexDigits) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The lengths 62 and 66 are even and would decode as hex, so they show that the length itself
    // is checked. Either case and a mixture of both are accepted, while the last row has the right
    // length but a digit outside hex.
    const std::vector<Case> cases = {
        {std::string(64, 'a'), true},
        {std::string(64, 'F'), true},
        {std::string(32, 'a') + std::string(32, 'B'), true},
        {std::string(62, 'a'), false},
        {std::string(63, 'a'), false},
        {std::string(66, 'a'), false},
        {"", false},
        {std::string(63, 'a') + "g", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvel::broker::decode_process_grant_token(c.text).has_value(), c.valid)
            << c.text;
    }
    auto bytes = korvel::broker::decode_process_grant_token("0F" + std::string(62, '0'));
    ASSERT_TRUE(bytes);
    // The first digit of each pair is the high half of the byte: "0F" gives 0x0F, not 0xF0.
    EXPECT_EQ((*bytes)[0], 0x0F);
}

TEST(BrokerProtocol, ScopedGrantIsWrittenInWireOrder) {
    // The ids are given in upper case and in braces and must come out plain and in lower case. The
    // quote in the token has to be escaped. The unset channel type is written as null instead of
    // being left out, and so are the null params. The keys keep the order shown, which is not
    // alphabetical.
    korvel::broker::BrokerRequest request{
        1, *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"), BrokerAction::OpenSession,
        korvel::broker::ScopedGrantAuth(*Uuid::parse("{11111111-2222-4333-8444-555555555555}"),
                                        "t\"k", std::string("c"), std::nullopt),
        nullptr};
    EXPECT_EQ(
        korvel::broker::encode_request(request),
        R"({"version":1,"request_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","action":"open_session","auth":{"kind":"scoped_grant","grant_id":"11111111-2222-4333-8444-555555555555","token":"t\"k","channel_id":"c","channel_type":null},"params":null})");
    EXPECT_EQ(korvel::broker::action_name(BrokerAction::FeedPost), "feed_post");
    EXPECT_EQ(korvel::broker::action_name(BrokerAction::IntegrationPropose), "integration_propose");
}

}  // namespace
