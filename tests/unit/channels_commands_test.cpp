/*
 * Checks the helpers behind the channel commands that need no relay: splitting comma lists,
 * allowing an add policy, bounding a time to live, filling a canvas template and building the JSON
 * report of a template run. Each is called directly with plain values, and error texts are
 * compared word for word because users see them.
 */
#include <gtest/gtest.h>

#include "cli/commands/channels/ops.h"
#include "nostr/json.h"

namespace korvel::cli::channels {
namespace {

TEST(ChannelsCommaList, SplitsTrimsAndDropsEmptyPieces) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // The no-break space literal is split before "anyone" because a hex escape takes in all hex
    // digits that follow, and 'a' is one. Inner spaces, as in "a b", are kept.
    const Case cases[] = {
        {" owner_only , nobody ", {"owner_only", "nobody"}},
        {",", {}},
        {"", {}},
        {"a,,b,", {"a", "b"}},
        {"\xC2\xA0"
         "anyone\xE2\x80\x83",
         {"anyone"}},  // no-break and em spaces are white space
        {"a b", {"a b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_comma_list(c.text), c.expected) << c.text;
}

TEST(ChannelsAddPolicy, DeploymentListIsExactAndCaseSensitive) {
    EXPECT_TRUE(check_policy_allowed("anyone", std::nullopt));
    // A list with no names left after trimming acts like no list at all, so it permits the policy
    // instead of refusing all of them.
    EXPECT_TRUE(check_policy_allowed("anyone", std::string(" , ")));
    EXPECT_TRUE(check_policy_allowed("nobody", std::string("owner_only,nobody")));
    auto refused = check_policy_allowed("anyone", std::string("Anyone"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "channel_add_policy 'anyone' is not permitted on this deployment "
              "(KORVEL_ACP_ALLOWED_CHANNEL_ADD_POLICIES=Anyone)");
}

TEST(ChannelsTtl, AcceptsOneSecondUpToTheLargest32BitCount) {
    EXPECT_EQ(validate_ttl_seconds(1).value(), 1);
    EXPECT_EQ(validate_ttl_seconds(2147483647).value(), 2147483647);
    EXPECT_EQ(validate_ttl_seconds(0).error().text(),
              "--ttl must be a positive number of seconds (got: 0)");
    // The limit is 2^31 - 1. The first value is one above it and the second is 2^64 - 1, which
    // would turn into -1 if it were narrowed to 32 bits before the comparison.
    for (std::uint64_t big : {std::uint64_t{2147483648}, ~std::uint64_t{0}}) {
        EXPECT_EQ(validate_ttl_seconds(big).error().text(),
                  "--ttl is too large (max 2147483647 seconds)");
    }
}

TEST(ChannelsTemplateCanvas, TemplateNameIsReplacedAfterTheChannelName) {
    EXPECT_EQ(render_canvas("# {channel.name} ({template.name}) {channel.name}", "design-review",
                            "Sprint Team"),
              "# design-review (Sprint Team) design-review");
    // The channel name goes in first, so a {template.name} inside it is replaced too. The reverse
    // does not happen: a {channel.name} that arrives with the template name stays as text.
    EXPECT_EQ(render_canvas("{channel.name}", "x {template.name}", "T"), "x T");
    EXPECT_EQ(render_canvas("{template.name}", "c", "{channel.name}"), "{channel.name}");
}

TEST(ChannelsTemplateReport, KeysAscendAndTheWarningIsOptional) {
    RosterResolution roster;
    roster.skipped = {{"p", "no live instances"}};
    roster.archived_excluded = {{"q", "k"}};
    const auto plain = build_template_report("id", "T", "ok", false, nlohmann::json::array(),
                                             nlohmann::json::array(), roster);
    EXPECT_EQ(
        nostr::json_compact(plain),
        R"({"archived_excluded":[{"persona_id":"q","pubkey":"k"}],"canvas_applied":false,"channel_id":"id",)"
        R"("member_failures":[],"members_added":[],"skipped":[{"persona_id":"p","reason":"no live instances"}],)"
        R"("status":"ok","template":"T"})");
    roster.warning = "w";
    const auto warned = build_template_report("id", "T", "ok", true, nlohmann::json::array(),
                                              nlohmann::json::array(), roster);
    // The warning sorts first because '_' comes before 'd' in "archive_" and "archived". Without a
    // warning the key is left out, not set to null.
    EXPECT_EQ(warned.begin().key(), "archive_state_warning");
    EXPECT_EQ(warned["archive_state_warning"], "w");
}

}  // namespace
}  // namespace korvel::cli::channels
