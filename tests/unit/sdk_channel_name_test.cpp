/*
 * Pins down how channel names are cleaned and how member role words are read and written. Both
 * tests run tables: names go through canonical_channel_name, while role words go through
 * member_role_from_str and back through member_role_text, so the two directions must agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/channel_name.h"

namespace korvel::sdk {
namespace {

TEST(ChannelNames, CanonicalChannelName) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The front loses white space and '#' in any mix, but the end loses white space alone. So "#
    // #dev" gives "dev", while "general#" keeps its mark. Letter case is untouched.
    const Case cases[] = {
        {"  #general  ", "general"},
        {"# #dev", "dev"},
        {"##", ""},
        {"general#", "general#"},
        {"General", "General"},
        {"\v\f#\xE3\x80\x80#caf\xC3\xA9 \xE2\x80\xA8", "caf\xC3\xA9"},
        {"a # b", "a # b"},
        {"\xE2\x80\x8B#x", "\xE2\x80\x8B#x"},  // zero-width space is not white space
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_channel_name(c.in), c.out) << c.in;
}

TEST(ChannelNames, MemberRoleWords) {
    const std::pair<const char*, MemberRole> words[] = {{"owner", MemberRole::Owner},
                                                        {"admin", MemberRole::Admin},
                                                        {"member", MemberRole::Member},
                                                        {"guest", MemberRole::Guest},
                                                        {"bot", MemberRole::Bot}};
    for (const auto& [word, role] : words) {
        auto parsed = member_role_from_str(word);
        ASSERT_TRUE(parsed) << word;
        EXPECT_EQ(*parsed, role);
        EXPECT_EQ(member_role_text(role), word);
    }
    struct Case {
        std::string in;
        std::string error;
    };
    // Matching is exact, so a capital or a leading space is refused. The error quotes the input in
    // escaped form, which turns a raw newline into a visible \n.
    const Case bad[] = {
        {"Owner", "unknown member role: \"Owner\""},
        {" owner", "unknown member role: \" owner\""},
        {"", "unknown member role: \"\""},
        {"ad\"min\n", "unknown member role: \"ad\\\"min\\n\""},
    };
    for (const auto& c : bad) {
        auto parsed = member_role_from_str(c.in);
        ASSERT_FALSE(parsed) << c.in;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

}  // namespace
}  // namespace korvel::sdk
