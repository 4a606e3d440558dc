#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "client/client.h"
#include "client/retry.h"
#include "client/write_reply.h"
#include "support/scripted_relay.h"

namespace {

using korvel::CliError;
using korvel::TransportFailure;
using korvel::testing::ScriptedRelay;
using namespace std::chrono_literals;

CliError network(TransportFailure::Class cls, bool repeats = false) {
    return CliError::network({cls, "failed", {}, repeats});
}

TEST(NormalizeWriteResponse, KeepsThreeKeysOrReturnsTheBodyUnchanged) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"message":"m","extra":1,"event_id":"ab","accepted":true})",
         R"({"accepted":true,"event_id":"ab","message":"m"})"},
        {R"({"accepted":"yes","event_id":5,"message":null})",
         R"({"accepted":false,"event_id":"","message":""})"},
        {R"({"event_id":"ab"})", R"({"accepted":false,"event_id":"ab","message":""})"},
        {R"({"accepted":null})", R"({"accepted":false,"event_id":"","message":""})"},
        {"not json", "not json"},
        {R"([{"accepted":true}])", R"([{"accepted":true}])"},
        {R"({ "message": "hi" })", R"({ "message": "hi" })"},
        {"", ""},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(korvel::normalize_write_response(body), expected);
}

TEST(PrintCreateResponse, AddsTheKeyOnlyToAcceptedAnswers) {
    struct Case {
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"message":"","accepted":true,"event_id":"ab"})",
         R"({"accepted":true,"event_id":"ab","link":"korvel://x","message":""})"},
        {R"({"accepted":true,"link":"old"})", R"({"accepted":true,"link":"korvel://x"})"},
        {R"({"z":1,"accepted":false})", R"({"accepted":false,"z":1})"},
        {"garbage", "{}"},
        {"[1,2]", "[1,2]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvel::create_response_line(c.body, "link", "korvel://x"), c.expected + "\n")
            << c.body;
    }
}

TEST(RelayMessages, ErrorKeyThenMessageKeyElseWholeBody) {
    struct Case {
        std::string body;
        std::optional<std::string> field;
        std::string message;
    };
    const Case cases[] = {
        {R"({"error":"bad","message":"m"})", "bad", "bad"},
        {R"({"message":"m"})", "m", "m"},
        {R"({"error":{"x":1},"message":"m"})", std::nullopt, R"({"error":{"x":1},"message":"m"})"},
        {R"({"message":5})", std::nullopt, R"({"message":5})"},
        {R"({"other":"x"})", std::nullopt, R"({"other":"x"})"},
        {R"(["error"])", std::nullopt, R"(["error"])"},
        {"plain text", std::nullopt, "plain text"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvel::extract_relay_message_field(c.body), c.field) << c.body;
        EXPECT_EQ(korvel::relay_error_message(c.body), c.message) << c.body;
    }
}

TEST(ExtractRelayResponseField, ReadsTheJsonAfterTheResponsePrefix) {
    struct Case {
        std::string body;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {R"({"message":"response:{\"workflow_id\":\"w1\",\"n\":2}"})", "w1"},
        {R"({"message":"Response:{\"workflow_id\":\"w1\"}"})", std::nullopt},
        {R"({"message":"response:{\"workflow_id\":7}"})", std::nullopt},
        {R"({"message":"response:not json"})", std::nullopt},
        {R"({"error":"response:{\"workflow_id\":\"w1\"}"})", std::nullopt},
        {R"({"message":"response:{}"})", std::nullopt},
        {"nope", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvel::extract_relay_response_field(c.body, "workflow_id"), c.value) << c.body;
    }
}

TEST(ParseRetryHint, NeedsDigitsFollowedDirectlyByS) {
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {"rate-limited: retry in 2s", 2},
        {"retry in 0s", 0},
        {"retry in 90s please", 90},
        {"retry in 2 s", std::nullopt},
        {"retry in 2", std::nullopt},
        {"Retry in 2s", std::nullopt},
        {"retry in s", std::nullopt},
        {"retry in 2ms", std::nullopt},
        {"retry in x; retry in 3s", std::nullopt},
        {"retry in 18446744073709551615s", 18446744073709551615ULL},
        {"retry in 18446744073709551616s", std::nullopt},
        {"no hint", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(korvel::parse_retry_hint_text(text), expected) << text;
}

TEST(RetryWait, HintsAreCappedAndOnlyTransientFailuresWait) {
    using C = TransportFailure::Class;
    struct Case {
        CliError error;
        std::optional<std::chrono::nanoseconds> exact;  // for hints
        bool waits;
    };
    const Case cases[] = {
        {CliError::relay(429, "retry in 90s"), 30s, true},
        {CliError::relay(429, "retry in 2s"), 2s, true},
        {CliError::relay(429, "retry in 0s"), 0s, true},
        {CliError::relay(429, "slow down"), std::nullopt, true},
        {CliError::relay(502, ""), std::nullopt, true},
        {CliError::relay(503, ""), std::nullopt, true},
        {CliError::relay(504, ""), std::nullopt, true},
        {CliError::relay(500, ""), std::nullopt, false},
        {CliError::relay(400, ""), std::nullopt, false},
        {network(C::Connect), std::nullopt, true},
        {network(C::Timeout), std::nullopt, true},
        {network(C::Body), std::nullopt, true},
        // An answer past the body ceiling would come again.
        {network(C::Body, true), std::nullopt, false},
        {network(C::Builder), std::nullopt, false},
        {network(C::Redirect), std::nullopt, false},
        {CliError::other("x"), std::nullopt, false},
    };
    for (const auto& c : cases) {
        for (int i : {0, 1}) {
            auto wait = korvel::retry_wait(c.error, i);
            ASSERT_EQ(wait.has_value(), c.waits) << c.error.text();
            EXPECT_EQ(c.error.retryable(), c.waits) << c.error.text();
            if (!wait) continue;
            if (c.exact) {
                EXPECT_EQ(*wait, *c.exact);
            } else {
                EXPECT_GE(wait->count(), 0);
                EXPECT_LT(*wait, i == 0 ? 500ms : 1500ms);
            }
        }
    }
}

TEST(RateLimitWait, TakesTheHintUpToThirtySecondsElseTheRandomBackOff) {
    const std::pair<std::string, std::optional<std::chrono::nanoseconds>> cases[] = {
        {"rate-limited: retry in 90s", 30s},
        {"rate-limited: retry in 31s", 30s},
        {"rate-limited: retry in 30s", 30s},
        {"rate-limited: retry in 18446744073709551615s", 30s},
        {"rate-limited: retry in 29s", 29s},
        {"rate-limited: retry in 0s", 0s},
        {"rate-limited: retry in 2 s", std::nullopt},
        {"rate-limited: slow down", std::nullopt},
    };
    for (const auto& [message, exact] : cases) {
        for (int i : {0, 1}) {
            auto wait = korvel::rate_limit_wait(message, i);
            if (exact) {
                EXPECT_EQ(wait, *exact) << message;
            } else {
                EXPECT_GE(wait.count(), 0) << message;
                EXPECT_LT(wait, i == 0 ? 500ms : 1500ms) << message;
            }
        }
    }
}

TEST(SubmitEvent, BothPathsWaitOutARateLimitHintOfAtMostThirtySeconds) {
    struct Case {
        std::uint16_t kind;
        std::string hint;
        std::chrono::nanoseconds wait;
    };
    const Case cases[] = {
        {1, "retry in 90s", 30s},      {1, "retry in 2s", 2s},    {9040, "retry in 90s", 30s},
        {9044, "retry in 3600s", 30s}, {9040, "retry in 2s", 2s},
    };
    const std::string accepted = R"({"accepted":true,"event_id":"x","message":""})";
    for (const auto& c : cases) {
        ScriptedRelay relay(
            {ScriptedRelay::answer(429, R"({"error":"rate-limited: )" + c.hint + R"("})"),
             ScriptedRelay::answer(200, accepted)});
        auto keys =
            nostr::Keys::parse("5769956c8b6a100832fe4e59a60af15a98d8d67748df087077eeff17161dfe68")
                .value();
        auto client = korvel::KorvelClient::create(relay.url(), keys, {}, {}).value();
        std::vector<std::chrono::nanoseconds> waits;
        client.set_sleeper([&](std::chrono::nanoseconds wait) { waits.push_back(wait); });
        korvel::sdk::UnsignedEvent unsigned_event;
        unsigned_event.kind = c.kind;
        auto result = client.submit_event(client.sign_event(unsigned_event).value());
        ASSERT_TRUE(result.has_value()) << c.kind << " " << result.error().text();
        EXPECT_EQ(*result, accepted);
        EXPECT_EQ(relay.requests(), 2) << c.kind;
        EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>{c.wait}) << c.kind << " " << c.hint;
    }
}

TEST(QueryPages, HoldsNoMoreThanItsLimitsOfEventsAndAnswerBytes) {
    // Full pages of 500, each moving the cursor one second back.
    auto page = [](int until) {
        nlohmann::json events = nlohmann::json::array();
        for (int i = 500; i > 0; --i) {
            std::string id = std::to_string(i);
            events.push_back(
                {{"created_at", until}, {"id", std::string(64 - id.size(), '0') + id}});
        }
        return ScriptedRelay::answer(200, events.dump());
    };
    const std::size_t page_bytes = page(30).size() - page(30).find("\r\n\r\n") - 4;
    struct Case {
        korvel::QueryLimits limits;
        int requests;
        std::string error;  // empty: the read ends with the short page
    };
    const Case cases[] = {
        {{}, 4, ""},
        {{1501, korvel::QUERY_MAX_ANSWER_BYTES}, 4, ""},
        {{1000, korvel::QUERY_MAX_ANSWER_BYTES},
         2,
         "paged query stopped at 1000 events; narrow the filter"},
        {{korvel::QUERY_MAX_EVENTS, 2 * page_bytes},
         3,
         "paged query answers exceed " + std::to_string(2 * page_bytes) +
             " bytes; narrow the filter"},
    };
    for (const auto& c : cases) {
        ScriptedRelay relay({page(30), page(29), page(28), ScriptedRelay::answer(200, "[]")});
        auto keys =
            nostr::Keys::parse("5769956c8b6a100832fe4e59a60af15a98d8d67748df087077eeff17161dfe68")
                .value();
        auto client = korvel::KorvelClient::create(relay.url(), keys, {}, {}).value();
        client.set_query_limits(c.limits);
        auto events = client.query_pages({{"kinds", {1}}}, std::nullopt);
        EXPECT_EQ(relay.requests(), c.requests) << c.error;
        if (c.error.empty()) {
            ASSERT_TRUE(events.has_value()) << events.error().text();
            std::size_t count = 0;
            events->each_event([&count](nostr::JsonValue) { ++count; });
            EXPECT_EQ(count, 1500u);
        } else {
            ASSERT_FALSE(events.has_value()) << c.error;
            EXPECT_EQ(events.error().text(), c.error);
            EXPECT_EQ(events.error().exit_status(), 4);
        }
    }
}

TEST(StoredEventAmbiguity, OnlyFailuresAfterSendingAreUncertain) {
    using C = TransportFailure::Class;
    const std::pair<CliError, bool> cases[] = {
        {network(C::Connect), false},      {network(C::Timeout), true},
        {network(C::Send), true},          {network(C::Body), true},
        {network(C::Decode), true},        {network(C::Builder), false},
        {CliError::relay(502, ""), true},  {CliError::relay(504, ""), true},
        {CliError::relay(429, ""), false}, {CliError::relay(500, ""), false},
        {CliError::other(""), false},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(korvel::is_stored_event_exhaustion_ambiguous(error), expected) << error.text();
    }
}

TEST(WithRetryBody, StopsOnSuccessFinalErrorOrThirdAttempt) {
    struct Case {
        std::vector<std::expected<std::string, CliError>> answers;
        int attempts;
        bool ok;
    };
    const Case cases[] = {
        {{std::unexpected(CliError::relay(503, "")), std::unexpected(CliError::relay(503, "")),
          std::string("done")},
         3,
         true},
        {{std::unexpected(CliError::relay(503, "")), std::unexpected(CliError::relay(503, "")),
          std::unexpected(CliError::relay(503, "")), std::string("never")},
         3,
         false},
        {{std::unexpected(CliError::relay(400, "")), std::string("never")}, 1, false},
        {{std::string("first")}, 1, true},
    };
    for (const auto& c : cases) {
        int calls = 0;
        std::vector<std::chrono::nanoseconds> waits;
        auto result =
            korvel::with_retry_body([&] { return c.answers[calls++]; },
                                    [&](std::chrono::nanoseconds w) { waits.push_back(w); });
        EXPECT_EQ(calls, c.attempts);
        EXPECT_EQ(result.has_value(), c.ok);
        EXPECT_EQ(waits.size(), static_cast<std::size_t>(c.attempts - 1));
    }
}

TEST(HandleResponse, BuildsRelayErrorsWithTheAuthTagHintOnlyWhenTheVariableIsSet) {
    const std::string hint =
        " (KORVEL_AUTH_TAG is set \xE2\x80\x94 it may be stale or revoked; try unsetting it)";
    korvel::HttpResponse forbidden{403, {}, R"({"error":"revoked"})", std::nullopt};
    ::unsetenv("KORVEL_AUTH_TAG");
    EXPECT_EQ(korvel::KorvelClient::handle_response(forbidden).error().text(),
              "relay error 403: revoked");
    ::setenv("KORVEL_AUTH_TAG", "", 1);
    EXPECT_EQ(korvel::KorvelClient::handle_response(forbidden).error().message(), "revoked" + hint);
    korvel::HttpResponse unauthorized{401, {}, "no", std::nullopt};
    EXPECT_EQ(korvel::KorvelClient::handle_response(unauthorized).error().message(), "no");
    ::unsetenv("KORVEL_AUTH_TAG");

    // A body's invalid UTF-8 is replaced where it is read or printed, never
    // by a copy of the body.
    korvel::HttpResponse ok{201, {}, "body \xff", std::nullopt};
    EXPECT_EQ(korvel::KorvelClient::handle_response(ok).value(), "body \xff");

    TransportFailure lost{TransportFailure::Class::Body, "cut", {}};
    korvel::HttpResponse cut_ok{200, {}, "partial", lost};
    EXPECT_EQ(korvel::KorvelClient::handle_response(cut_ok).error().kind(),
              CliError::Kind::Network);
    korvel::HttpResponse cut_error{500, {}, "partial", lost};
    EXPECT_EQ(korvel::KorvelClient::handle_response(cut_error).error().text(), "relay error 500: ");
}

}  // namespace
