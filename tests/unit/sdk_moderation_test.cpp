/*
 * Checks the unsigned events that the moderation builders return for acting on a pubkey and for
 * resolving a report. A builder yields either an event or an error, so the tests confirm which one
 * they hold before reading it. Successful results are compared by kind, empty content and exact
 * tag order, and failures by their full error text. Several rejected inputs break more than one
 * rule at once, which pins the order of the checks as well as the messages.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/moderation.h"

namespace korvel::sdk {
namespace {

using nostr::Tags;

// Sixteen characters plus 48 make the required 64. The uppercase twin spells the same key, so
// expecting kKey from it proves that the builders lowercase the pubkey.
const std::string kKey = "0123456789abcdef" + std::string(48, 'e');
const std::string kUpperKey = "0123456789ABCDEF" + std::string(48, 'E');

TEST(SdkModeration, TargetEventsCarryTheirTags) {
    struct Case {
        const char* label;
        BuildResult result;
        std::uint16_t kind;
        Tags tags;
    };
    // An absent reason adds no tag, while an empty one still adds a reason tag with an empty
    // value. The timeout rows use both ends of the 64-bit range: 0 is written out rather than
    // treated as unset, and 18446744073709551615 must not turn negative.
    const Case cases[] = {
        {"ban", build_moderation_ban(kUpperKey, std::nullopt, std::nullopt), 9040, {{"p", kKey}}},
        {"ban full",
         build_moderation_ban(kKey, 1700000000, "spam \xF0\x9F\xA4\x96"),
         9040,
         {{"p", kKey}, {"expiration", "1700000000"}, {"reason", "spam \xF0\x9F\xA4\x96"}}},
        {"ban empty reason",
         build_moderation_ban(kKey, std::nullopt, ""),
         9040,
         {{"p", kKey}, {"reason", ""}}},
        {"unban", build_moderation_unban(kUpperKey), 9041, {{"p", kKey}}},
        {"timeout",
         build_moderation_timeout(kKey, 0, std::nullopt),
         9042,
         {{"p", kKey}, {"expiration", "0"}}},
        {"timeout reason",
         build_moderation_timeout(kKey, 18446744073709551615ull, "cool off"),
         9042,
         {{"p", kKey}, {"expiration", "18446744073709551615"}, {"reason", "cool off"}}},
        {"untimeout", build_moderation_untimeout(kKey), 9043, {{"p", kKey}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.result) << c.label;
        EXPECT_EQ(c.result->kind, c.kind) << c.label;
        EXPECT_EQ(c.result->content, "") << c.label;
        EXPECT_EQ(c.result->tags, c.tags) << c.label;
    }
}

TEST(SdkModeration, TargetKeyIsChecked) {
    const std::string expected = "invalid input: target_pubkey must be a 64-character hex pubkey";
    // Lengths 63, 65 and 0 miss the limit on either side, and the npub form is refused rather than
    // decoded.
    const BuildResult results[] = {
        build_moderation_ban(std::string(63, 'a'), 1, "r"),
        build_moderation_unban(std::string(65, 'a')),
        build_moderation_timeout("npub1xyz", 5, std::nullopt),
        build_moderation_untimeout(""),
    };
    for (const auto& r : results) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), expected);
    }
}

TEST(SdkModeration, ResolveReport) {
    auto event =
        build_moderation_resolve_report(std::string(64, 'F'), "dismissed", "escalate", "dup");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, 9044);
    EXPECT_EQ(event->content, "");
    EXPECT_EQ(event->tags, (Tags{{"report", std::string(64, 'f')},
                                 {"status", "dismissed"},
                                 {"action", "escalate"},
                                 {"reason", "dup"}}));
    for (const char* action : {"delete", "kick", "ban", "timeout", "dismiss", "escalate"}) {
        auto ok =
            build_moderation_resolve_report(std::string(64, 'a'), "resolved", action, std::nullopt);
        ASSERT_TRUE(ok) << action;
        // Report, status and action remain; without a reason there is no fourth tag.
        EXPECT_EQ(ok->tags.size(), 3u);
    }

    struct Case {
        std::string id;
        std::string status;
        std::string action;
        std::string text;
    };
    const std::string id(64, 'a');
    // The first row is wrong in all three fields yet reports the id, and the second reports the
    // status although its action is empty too. That fixes the order as id, status, action.
    // Matching is case-sensitive, so "Ban" fails where "ban" passes.
    const Case cases[] = {
        {"abc", "Resolved", "", "invalid input: report_event_id must be a 64-character hex string"},
        {id, "Resolved", "", "invalid input: status must be resolved or dismissed (got: Resolved)"},
        {id, "resolved", "",
         "invalid input: action must be delete, kick, ban, timeout, dismiss, or escalate (got: )"},
        {id, "resolved", "Ban",
         "invalid input: action must be delete, kick, ban, timeout, dismiss, or escalate (got: "
         "Ban)"},
    };
    for (const auto& c : cases) {
        auto r = build_moderation_resolve_report(c.id, c.status, c.action, std::nullopt);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.text);
    }
}

}  // namespace
}  // namespace korvel::sdk
