// The pure halves of the agents group: field rules of drafts, the observer
// record's timestamp, the owner attestation taken from a profile, and the
// draft answer.
#include <gtest/gtest.h>

#include "cli/commands/agents/agents.h"
#include "cli/commands/agents/drafts.h"
#include "nostr/json_walk.h"
#include "nostr/keys.h"

namespace {

namespace agents = korvel::cli::agents;
using nlohmann::json;

// The fraction grows in groups of three digits, so 120,000,000 ns prints as .120 and keeps its
// trailing zero, 123,456,000 ns prints as .123456, and a single nanosecond needs nine digits. Zero
// nanoseconds drops the point as well.
TEST(AgentDrafts, TimestampUsesAsFewFractionDigitsAsTheClockNeeds) {
    struct Case {
        std::uint32_t nanos;
        const char* text;
    };
    const Case cases[] = {
        {0, "2023-11-14T22:13:20+00:00"},
        {120'000'000, "2023-11-14T22:13:20.120+00:00"},
        {123'456'000, "2023-11-14T22:13:20.123456+00:00"},
        {1, "2023-11-14T22:13:20.000000001+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(agents::rfc3339_utc(1'700'000'000, c.nanos), c.text);
}

TEST(AgentDrafts, FieldsAreTrimmedAndCountedInCharacters) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string result;  // or the error
        bool ok;
    };
    // This character takes two bytes in UTF-8, so 120 of them are 240 bytes and still fit a limit
    // of 120. Appending one "a" makes 121 characters, which is refused. A limit counted in bytes
    // would fail the accepted case.
    const std::string e_acute = "\xC3\xA9";
    std::string long_name;
    for (int i = 0; i < 120; ++i) long_name += e_acute;
    const Case cases[] = {
        {"  name\t", 10, "name", true},
        {"\xE2\x80\x83 x \xC2\xA0", 10, "x", true},  // em space, no-break space
        {long_name, 120, long_name, true},
        {long_name + "a", 120, "label is too long (max 120 characters)", false},
        {" \n ", 10, "label is required", false},
    };
    for (const auto& c : cases) {
        auto got = agents::required(c.text, "label", c.max);
        // This has to be an ASSERT: the next line reads either the value or the error depending on
        // c.ok, and reading the one that is not there would be undefined.
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? *got : got.error().message(), c.result);
    }
}

TEST(AgentDrafts, UpdateChecksInOrderAndNeedsAChange) {
    auto keys = nostr::Keys::generate();
    auto owner = nostr::Keys::generate().public_key();
    const std::string channel = "0b7a5f4e-8a43-4c1b-9d2e-3f1a2b3c4d5e";
    // Builds fields with at most one member set, chosen by pointer to member. A null pointer
    // leaves them all unset, which is how the table asks for an update that changes nothing.
    auto with = [](std::optional<std::string> agents::UpdateFields::*field, std::string value) {
        agents::UpdateFields fields;
        if (field) fields.*field = std::move(value);
        return fields;
    };
    struct Case {
        std::string channel;
        std::string agent;
        agents::UpdateFields fields;
        std::string error;  // empty: accepted
    };
    // Most rows carry more than one mistake, so the message shows which check runs first: channel,
    // then respond-to, then agent name, then the need for a field, then the field's own rule. The
    // first row also has a blank agent and no fields, yet only the channel is reported. A provider
    // of one space counts as set but blank, while " anyone " is trimmed and accepted.
    const Case cases[] = {
        {"bad", " ", with(nullptr, ""), "invalid channel UUID: bad"},
        {channel, " ", with(&agents::UpdateFields::respond_to, "Anyone"),
         "respond-to must be owner-only or anyone"},
        {channel, " ", with(&agents::UpdateFields::runtime, "r"), "agent name is required"},
        {channel, "a", with(nullptr, ""), "include at least one field to update"},
        {channel, "a", with(&agents::UpdateFields::provider, " "), "provider is required"},
        {channel, "a", with(&agents::UpdateFields::display_name, std::string(301, 'd')),
         "display name is too long (max 300 characters)"},
        {channel, "a", with(&agents::UpdateFields::respond_to, " anyone "), ""},
    };
    for (const auto& c : cases) {
        auto draft = agents::build_update(keys, owner, c.channel, c.agent, c.fields);
        if (c.error.empty()) {
            ASSERT_TRUE(draft) << draft.error().message();
            EXPECT_EQ(draft->action, "update");
            EXPECT_EQ(draft->event.kind, 24200);
        } else {
            ASSERT_FALSE(draft);
            EXPECT_EQ(draft.error().message(), c.error);
        }
    }
}

TEST(AgentDrafts, OwnerAttestationComesFromTheOneWellFormedAuthTag) {
    const std::string owner(64, 'a');
    const std::string sig(128, 'b');
    struct Case {
        json tags;
        bool found;
    };
    // The owner is compared without regard to case, and the third element only has to be a string:
    // "c" passes, the number 1 does not. Two matching tags give no result rather than the first
    // one. The remaining rows each break one thing: element count, owner, signature length, a
    // non-hex digit, or the case of "auth".
    const Case cases[] = {
        {json::array({json::array({"auth", "AA" + std::string(62, 'a'), "c", sig})}), true},
        {json::array({json::array({"p", "x"}), json::array({"auth", owner, "", sig})}), true},
        {json::array(
             {json::array({"auth", owner, "", sig}), json::array({"auth", owner, "", sig})}),
         false},
        {json::array({json::array({"auth", owner, "", sig, "x"})}), false},
        {json::array({json::array({"auth", owner, 1, sig})}), false},
        {json::array({json::array({"auth", std::string(64, 'c'), "", sig})}), false},
        {json::array({json::array({"auth", owner, "", sig.substr(1)})}), false},
        {json::array({json::array({"auth", owner, "", std::string(127, 'b') + "g"})}), false},
        {json::array({json::array({"Auth", owner, "", sig})}), false},
    };
    for (const auto& c : cases) {
        const std::string tags = c.tags.dump();
        auto found = agents::extract_owner_auth_tag(*nostr::check_json(tags), owner);
        EXPECT_EQ(found.has_value(), c.found) << c.tags.dump();
        if (found) {
            // The tag comes back as it was spelled, so the owner beginning with "AA" is not
            // lowered. In the accepted rows the auth tag is the last one, which is why back()
            // finds it.
            EXPECT_EQ((*found)[1], c.tags.back()[1].get<std::string>());
        }
    }
}

TEST(AgentDrafts, DraftAnswerReplacesTheRelayMessage) {
    // The relay's own message is overwritten, while accepted and event_id are carried over. The
    // action, the request id and saved=false are added, and the expected text has its keys in
    // alphabetical order.
    auto answer = agents::draft_answer(R"({"accepted":true,"event_id":"e","message":"ok: relay"})",
                                       "r", "create");
    ASSERT_TRUE(answer);
    EXPECT_EQ(
        *answer,
        R"({"accepted":true,"action":"create","event_id":"e","message":"Draft sent to Korvel for owner review. Nothing changes until the owner saves it.","request_id":"r","saved":false})");
    // Valid JSON that is not an object has nowhere to put the extra keys and is passed through
    // unchanged. Text that is not JSON is an error instead.
    EXPECT_EQ(*agents::draft_answer("[1]", "r", "create"), "[1]");
    auto bad = agents::draft_answer("nope", "r", "create");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("invalid relay response: "));
}

}  // namespace
