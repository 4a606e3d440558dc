/*
 * Checks the reading side of the messages commands: how options become query filters and how a
 * name is turned into one user's key. Filters are compared as dumped text, which fixes field
 * names, defaults, caps and the alphabetical key order at once. For names, match_profiles_by_name
 * collects candidates from profile events, and pick_profile_match accepts a single candidate or
 * explains why it cannot choose.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/commands/messages/read.h"
#include "nostr/json.h"

namespace {

using korvel::CliError;
using korvel::cli::OutputFormat;
using nlohmann::json;
namespace messages = korvel::cli::messages;

TEST(KindsOption, SkipsWhatIsNotAnUnsignedNumberAndKeepsOrderAndRepeats) {
    struct Case {
        const char* text;
        std::vector<std::uint64_t> kinds;
    };
    // Blanks around an item and one leading plus are accepted, while a sign alone, a minus, an
    // exponent or a hex prefix drops the item. The first long number is 2^64 - 1; the next one no
    // longer fits 64 bits and is skipped instead of wrapping to 0.
    const Case cases[] = {
        {" 9,x,,+45001,-,9", {9, 45001, 9}},
        {"1,1984", {1, 1984}},
        {"\t7 , 8\n", {7, 8}},
        {"+,-5,++3,1e3,0x10", {}},
        {"18446744073709551615,18446744073709551616", {18446744073709551615ULL}},
        {"", {}},
        {",,,", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(messages::parse_kinds(c.text), c.kinds) << c.text;
}

TEST(ReadingFilters, GetAppliesDefaultsCapsAndKindsOverride) {
    const std::string channel = "6F1C2A3E-8B4D-4C5E-9F60-718293A4B5C6";
    messages::GetOptions plain{channel, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(messages::get_filter(plain).dump(),
              R"({"#h":[")" + channel + R"("],"kinds":[9,40002,40008,45001,45003],"limit":50})");

    // The limit of 1000 is cut to 200, the third field becomes until and the fourth since.
    // 4294967296 is 2^32, so a timestamp squeezed into 32 bits would show up here.
    messages::GetOptions full{channel, 1000u, -5, 4294967296LL, " 9,x,,+45001,-,9"};
    EXPECT_EQ(messages::get_filter(full).dump(),
              R"({"#h":[")" + channel +
                  R"("],"kinds":[9,45001,9],"limit":200,"since":4294967296,"until":-5})");

    // A kinds text with no usable number falls back to the default list. A limit of 0 is passed on
    // and not replaced by the default of 50.
    messages::GetOptions junk_kinds{channel, 0u, std::nullopt, std::nullopt, "a,b"};
    EXPECT_EQ(messages::get_filter(junk_kinds).dump(),
              R"({"#h":[")" + channel + R"("],"kinds":[9,40002,40008,45001,45003],"limit":0})");
}

TEST(ReadingFilters, ThreadSendsRepliesThenRoot) {
    const std::string event = "AB" + std::string(62, 'c');
    messages::ThreadOptions plain{"c", event, std::nullopt, std::nullopt};
    EXPECT_EQ(messages::replies_filter(plain).dump(),
              R"({"#e":[")" + event +
                  R"("],"#h":["c"],"kinds":[9,40002,40003,40008,45003],"limit":100})");
    // The reply limit defaults to 100 and is capped at 500, and depth_limit appears when it was
    // given. The root filter keeps its own limit of 1 whatever the options say.
    messages::ThreadOptions deep{"c", event, 1000u, 7u};
    EXPECT_EQ(
        messages::replies_filter(deep).dump(),
        R"({"#e":[")" + event +
            R"("],"#h":["c"],"depth_limit":7,"kinds":[9,40002,40003,40008,45003],"limit":500})");
    EXPECT_EQ(messages::root_filter(deep).dump(), R"({"ids":[")" + event + R"("],"limit":1})");
}

TEST(ReadingFilters, SearchAndProfileLookup) {
    messages::SearchOptions query{" check ", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(messages::search_filter(query, std::nullopt).dump(),
              R"({"kinds":[9,40002,45001,45003],"limit":20,"search":" check "})");
    // The author text x does not reach the filter; the key passed as second argument does. The
    // limit defaults to 20 and is capped at 100.
    messages::SearchOptions author{std::nullopt, "x", -1, 1000u};
    EXPECT_EQ(messages::search_filter(author, std::string("k")).dump(),
              R"({"authors":["k"],"kinds":[9,40002,45001,45003],"limit":100,"since":-1})");
    EXPECT_EQ(messages::profile_lookup_filter("Marlo").dump(),
              R"({"kinds":[0],"limit":100,"search":"Marlo"})");
}

json profile(const std::string& pubkey, const json& content) {
    return {{"kind", 0},
            {"pubkey", pubkey},
            {"content", content.is_string() ? content.get<std::string>() : content.dump()}};
}

// k3 matches three times, but two results are the same pair and collapse, leaving "Ana" and "x".
// The label is the display name even when the name field matched; k5 has an empty display name and
// is labelled by name.
TEST(ProfileMatch, WholeNamesIgnoringAsciiCaseSortedAndDeduplicated) {
    std::vector<json> profiles = {
        profile("k3", {{"display_name", "Ana"}, {"name", "ana"}}),
        profile("k1", {{"name", "ANA"}}),
        profile("k3", {{"display_name", "Ana"}}),
        profile("k2", {{"display_name", "Anabel"}, {"name", "x"}}),
        profile("k4", json("not json")),
        profile("k5", {{"display_name", ""}, {"name", "Ana"}}),
        profile("k6", {{"display_name", "Ána"}}),
        json{{"pubkey", 5}, {"content", R"({"name":"ana"})"}},
        profile("k3", {{"display_name", "x"}, {"name", "ana"}}),
    };
    auto matches = messages::match_profiles_by_name(profiles, "ANA");
    std::vector<messages::ProfileMatch> expected = {
        {"k1", "ANA"}, {"k3", "Ana"}, {"k3", "x"}, {"k5", "Ana"}};
    EXPECT_EQ(matches, expected);
    // Case is ignored for ASCII letters alone, so á does not match Á, while the exact spelling
    // does.
    EXPECT_EQ(messages::match_profiles_by_name(profiles, "ána"),
              std::vector<messages::ProfileMatch>{});
    EXPECT_EQ(messages::match_profiles_by_name(profiles, "Ána"),
              (std::vector<messages::ProfileMatch>{{"k6", "Ána"}}));
}

TEST(ProfileMatch, PickNamesTheNoMatchAndAmbiguityErrors) {
    auto none = messages::pick_profile_match({}, "Marlo");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), CliError::Kind::User);
    EXPECT_EQ(none.error().message(),
              "no user found with name 'Marlo' — pass a hex pubkey or npub instead");

    auto one = messages::pick_profile_match({{"k1", "Marlo"}}, "Marlo");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, "k1");

    // Five candidates are written out and the rest counted: 7 - 5 gives "2 more". The labels M1 to
    // M7 do not equal "m", so the pick trusts the list it gets and does not match again.
    std::vector<messages::ProfileMatch> seven;
    for (int i = 1; i <= 7; ++i)
        seven.push_back({"k" + std::to_string(i), "M" + std::to_string(i)});
    auto many = messages::pick_profile_match(seven, "m");
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().kind(), CliError::Kind::User);
    EXPECT_EQ(many.error().message(),
              "name 'm' is ambiguous — matches: M1 (k1), M2 (k2), M3 (k3), M4 (k4), M5 (k5), … and "
              "2 more. "
              "Pass a pubkey instead");
    // Candidates are counted as entries and not as distinct keys, so one key under two names is
    // still ambiguous.
    auto two = messages::pick_profile_match({{"k1", "a"}, {"k1", "b"}}, "a");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message(),
              "name 'a' is ambiguous — matches: a (k1), b (k1). Pass a pubkey instead");
}

}  // namespace
