/*
 * Checks the client side of a relay connection without opening one: reading relay frames, wording
 * errors, turning HTTP addresses into WebSocket ones and building the signed answer to an
 * authentication challenge. Frames go through one parser that yields either a variant of message
 * types or an error whose kind separates bad JSON from an unexpected shape. The authentication
 * tests sign with one fixed key, then check the tags, the signature and the member order of the
 * JSON form.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "doctext_heap_limit.h"
#include "nostr/json.h"
#include "ws/error.h"
#include "ws/message.h"
#include "ws/publish.h"

namespace {

using korvel::ws::OkResponse;
using korvel::ws::parse_relay_message;
using korvel::ws::RelayMessage;
using korvel::ws::WsClientError;
using Kind = WsClientError::Kind;

TEST(RelayMessageParser, ReadsOkAnswersLeniently) {
    struct Case {
        std::string frame;
        std::string event_id;
        bool accepted;
        std::string message;
    };
    // Only the event id is required here. Acceptance needs a JSON true, so the string "true" or a
    // missing element reads as false, and a message that is not a string becomes empty. Elements
    // past the fourth are ignored, and the id keeps its case and is not checked for length.
    const Case cases[] = {
        {R"(["OK","abc",true,"stored"])", "abc", true, "stored"},
        {R"(["OK","ABC",false,"blocked: no"])", "ABC", false, "blocked: no"},
        {R"(["OK","abc"])", "abc", false, ""},
        {R"(["OK","abc","true","text"])", "abc", false, "text"},
        {R"(["OK","abc",true,42])", "abc", true, ""},
        {R"(["OK","abc",true,"m","extra"])", "abc", true, "m"},
    };
    for (const auto& c : cases) {
        auto message = parse_relay_message(c.frame);
        ASSERT_TRUE(message) << c.frame << ": " << message.error().text();
        auto* ok = std::get_if<OkResponse>(&message->value);
        // Stops the test if the variant holds another message type, since get_if then gives null
        // and the next checks dereference it.
        ASSERT_NE(ok, nullptr) << c.frame;
        EXPECT_EQ(ok->event_id, c.event_id);
        EXPECT_EQ(ok->accepted, c.accepted) << c.frame;
        EXPECT_EQ(ok->message, c.message) << c.frame;
    }
}

TEST(RelayMessageParser, ReadsTheOtherMessageTypes) {
    auto notice = parse_relay_message(R"(["NOTICE"])");
    ASSERT_TRUE(notice);
    EXPECT_EQ(std::get<RelayMessage::Notice>(notice->value).message, "");
    notice = parse_relay_message(R"(["NOTICE",5])");
    ASSERT_TRUE(notice);
    EXPECT_EQ(std::get<RelayMessage::Notice>(notice->value).message, "");

    // The reason may be left out but the subscription id may not: a bare CLOSED frame is among the
    // refused ones below.
    auto closed = parse_relay_message(R"(["CLOSED","sub"])");
    ASSERT_TRUE(closed);
    EXPECT_EQ(std::get<RelayMessage::Closed>(closed->value).subscription_id, "sub");
    EXPECT_EQ(std::get<RelayMessage::Closed>(closed->value).message, "");

    auto auth = parse_relay_message(R"(["AUTH","challenge-1",{"x":1},3])");
    ASSERT_TRUE(auth);
    EXPECT_EQ(std::get<RelayMessage::Auth>(auth->value).challenge, "challenge-1");

    auto eose = parse_relay_message(R"(["EOSE","s1"])");
    ASSERT_TRUE(eose);
    EXPECT_EQ(std::get<RelayMessage::Eose>(eose->value).subscription_id, "s1");

    // The largest unsigned 64-bit value must survive exactly; reading it through a double would
    // round it up to 2^64.
    auto count = parse_relay_message(R"(["COUNT","s",{"count":18446744073709551615}])");
    ASSERT_TRUE(count);
    EXPECT_EQ(std::get<RelayMessage::Count>(count->value).count, 18446744073709551615ull);

    // The id, key and signature are filler of the right length. Parsing accepts them, so it reads
    // an event without verifying it.
    const std::string event = R"({"id":")" + std::string(64, 'a') + R"(","pubkey":")" +
                              std::string(64, 'b') +
                              R"(","created_at":1,"kind":1,"tags":[],"content":"hi","sig":")" +
                              std::string(128, 'c') + R"("})";
    auto ev = parse_relay_message(R"(["EVENT","s",)" + event + "]");
    ASSERT_TRUE(ev) << ev.error().text();
    EXPECT_EQ(std::get<RelayMessage::Event>(ev->value).event->content, "hi");
}

TEST(RelayMessageParser, RefusesMalformedFramesWithTheirText) {
    struct Case {
        std::string frame;
        Kind kind;
        std::string detail;  // checked for Unexpected only
    };
    // Json covers text that is not a JSON array and an event body that cannot be read as an event;
    // Unexpected covers a well-formed array of the wrong shape. The Unexpected detail repeats the
    // frame as received, so 3e0 is not rewritten, except that an unknown type is reported by name
    // alone. Types are case-sensitive, and a count must be written as a non-negative integer: 3.0
    // is refused although its value is whole.
    const Case cases[] = {
        {"[]", Kind::Unexpected, "[]"},
        {"[1,2]", Kind::Unexpected, "[1,2]"},
        {R"(["OK",1,true])", Kind::Unexpected, R"(["OK",1,true])"},
        {R"(["ok","x",true])", Kind::Unexpected, "unknown message type: ok"},
        {R"(["PING"])", Kind::Unexpected, "unknown message type: PING"},
        {R"(["CLOSED"])", Kind::Unexpected, R"(["CLOSED"])"},
        {R"(["AUTH"])", Kind::Unexpected, R"(["AUTH"])"},
        {R"(["EVENT","s"])", Kind::Unexpected, R"(["EVENT","s"])"},
        {R"(["COUNT","s"])", Kind::Unexpected, R"(["COUNT","s"])"},
        {R"(["COUNT","s",{"count":-1}])", Kind::Unexpected, R"(["COUNT","s",{"count":-1}])"},
        {R"(["COUNT","s",{"count":3.0}])", Kind::Unexpected, R"(["COUNT","s",{"count":3.0}])"},
        {R"(["COUNT","s",{"count":3e0}])", Kind::Unexpected, R"(["COUNT","s",{"count":3e0}])"},
        {R"(["COUNT","s",{}])", Kind::Unexpected, R"(["COUNT","s",{}])"},
        {R"(["COUNT","s",[3]])", Kind::Unexpected, R"(["COUNT","s",[3]])"},
        {R"(["EVENT","s",{}])", Kind::Json, ""},
        {"PING", Kind::Json, ""},
        {R"({"OK":1})", Kind::Json, ""},
        // Brackets, left open or closed, are refused at no more than twice
        // their size: a tree of them would take fifty times it.
        {std::string(1 << 20, '['), Kind::Json, ""},
        {R"(["NOTICE",)" + std::string(1 << 19, '[') + std::string(1 << 19, ']') + "]", Kind::Json,
         ""},
    };
    for (const auto& c : cases) {
        // The extra 1 MiB leaves room for small frames, where twice the size is only a few bytes.
        // For the frame of 1 MiB of open brackets the limit comes to 3 MiB.
        const doctext_fixture::HeapLimit limit(2 * c.frame.size() + (std::size_t{1} << 20));
        auto message = parse_relay_message(c.frame);
        ASSERT_FALSE(message) << c.frame;
        EXPECT_EQ(message.error().kind(), c.kind) << c.frame;
        if (c.kind == Kind::Unexpected) {
            EXPECT_EQ(message.error().text(), "Unexpected relay message: " + c.detail);
        } else {
            // Only the prefix is compared, because the rest is the parser's own wording.
            EXPECT_TRUE(message.error().text().starts_with("JSON error: "))
                << message.error().text();
        }
    }
}

TEST(WsClientError, DisplayTexts) {
    // Kinds with a detail append it to a fixed prefix, even when it is empty: auth_failed("")
    // keeps its colon and trailing space. The timeout, closed connection and missing challenge
    // texts take no detail.
    const std::pair<WsClientError, std::string> cases[] = {
        {WsClientError::websocket("IO error: refused"), "WebSocket error: IO error: refused"},
        {WsClientError::json("bad"), "JSON error: bad"},
        {WsClientError::event_builder("x"), "Nostr event builder error: x"},
        {WsClientError::url("empty host"), "URL parse error: empty host"},
        {WsClientError::timeout(), "Timeout waiting for relay message"},
        {WsClientError::connection_closed(), "Connection closed unexpectedly"},
        {WsClientError::unexpected("y"), "Unexpected relay message: y"},
        {WsClientError::auth_failed(""), "Authentication failed: "},
        {WsClientError::rejected("z"), "Event rejected by relay: z"},
        {WsClientError::no_auth_challenge(), "No AUTH challenge received from relay"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(WebSocketUrl, ReplacesEverySchemeOccurrence) {
    EXPECT_EQ(korvel::ws::to_ws_url("http://localhost:3000"), "ws://localhost:3000");
    EXPECT_EQ(korvel::ws::to_ws_url("https://relay.example/x"), "wss://relay.example/x");
    EXPECT_EQ(korvel::ws::to_ws_url("http://a/http://b"), "ws://a/ws://b");
    // Text without an HTTP scheme comes back unchanged; no scheme is added and nothing is refused.
    EXPECT_EQ(korvel::ws::to_ws_url("relay.example"), "relay.example");
}

// Gives the same key on each call. The parse result is dereferenced unchecked, so the literal must
// stay one that parses.
nostr::Keys test_keys() {
    return *nostr::Keys::parse("0000000000000000000000000000000000000000000000000000000000000003");
}

TEST(AuthEvent, CarriesChallengeRelayAndOwnerTag) {
    const nostr::Tag owner{"auth", std::string(64, 'd'), "kind=1", std::string(128, 'e')};
    struct Case {
        std::string relay_url;
        std::optional<nostr::Tag> auth_tag;
        std::string relay_tag;
    };
    // The relay tag holds a normalized address: scheme and host are lowercased and the default
    // port 443 is dropped from a wss address. The path is left alone, so doubled slashes stay, and
    // a trailing slash is neither added nor removed. A host already in punycode passes as it is.
    const Case cases[] = {
        {"ws://localhost:3000", std::nullopt, "ws://localhost:3000"},
        {"ws://localhost:3000/", owner, "ws://localhost:3000/"},
        {"WSS://Relay.Example:443/path//", std::nullopt, "wss://relay.example/path//"},
        {"wss://relay.example/path//x", std::nullopt, "wss://relay.example/path//x"},
        {"wss://xn--bcher-kva.example", std::nullopt, "wss://xn--bcher-kva.example"},
    };
    for (const auto& c : cases) {
        auto event = korvel::ws::build_auth_event("", c.relay_url, test_keys(), c.auth_tag);
        ASSERT_TRUE(event) << c.relay_url << ": " << event.error().text();
        EXPECT_EQ(event->kind, 22242);
        EXPECT_EQ(event->content, "");
        // Order counts in this comparison: challenge, relay, then the owner tag if one was given.
        nostr::Tags expected{{"challenge", ""}, {"relay", c.relay_tag}};
        if (c.auth_tag) expected.push_back(*c.auth_tag);
        EXPECT_EQ(event->tags, expected) << c.relay_url;
        // The id and signature cover the tags, so the owner tag has to be in place before signing;
        // adding it later would fail here.
        EXPECT_TRUE(nostr::verify_event(*event));
    }

    // An http address is refused rather than converted, so callers holding one need to_ws_url
    // first. The last host is split into two literals because a hex escape takes every hex digit
    // that follows it, and would swallow the c of "cher".
    const std::pair<std::string, std::string> refused[] = {
        {"ws://ws://localhost:3000", "URL parse error: Multiple scheme separators"},
        {"http://localhost:3000", "URL parse error: Unsupported scheme"},
        {"ws://", "URL parse error: empty host"},
        // A host beyond ASCII is refused rather than punycoded.
        {"wss://b\xc3\xbc"
         "cher.example",
         "URL parse error: invalid international domain name"},
    };
    for (const auto& [url, text] : refused) {
        auto event = korvel::ws::build_auth_event("c", url, test_keys(), std::nullopt);
        ASSERT_FALSE(event) << url;
        EXPECT_EQ(event.error().text(), text);
    }
}

TEST(AuthEvent, FrameMembersAreSortedByName) {
    auto event = korvel::ws::build_auth_event("c", "ws://r", test_keys(), std::nullopt);
    ASSERT_TRUE(event);
    std::string text = nostr::json_compact(korvel::ws::event_to_sorted_json(*event));
    // The timestamp is not an argument of build_auth_event, so the test compares the start of the
    // text and the positions of member names instead of the whole text. Each search includes the
    // quotes and colon, to match a name rather than a value.
    EXPECT_TRUE(text.starts_with(R"({"content":"","created_at":)")) << text;
    EXPECT_LT(text.find(R"("id":)"), text.find(R"("kind":)"));
    EXPECT_LT(text.find(R"("pubkey":)"), text.find(R"("sig":)"));
    EXPECT_LT(text.find(R"("sig":)"), text.find(R"("tags":)"));
}

}  // namespace
