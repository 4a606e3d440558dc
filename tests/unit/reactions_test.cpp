// The reactions group: the summary and the own-reaction lookup, fed with
// relay answers directly.
#include "cli/commands/reactions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace reactions = korvel::cli::reactions;

// The flush comes before the return, so output the writer still holds also reaches text.
std::string summary_of(std::string_view body) {
    std::string text;
    nostr::JsonWriter out(nostr::drain_into_string, &text);
    reactions::write_reactions_summary(body, out);
    out.flush();
    return text;
}

TEST(ReactionsSummary, ByteOrderPutsAsciiAndPrefixesFirst) {
    // No two bodies share a content, so each gives a group of its own. The expected order compares
    // raw bytes: + is 0x2B, Z is 0x5A, a is 0x61, ab follows its prefix a, and the accented letter
    // starts with 0xC3. The null content counts as +, and its absent author is listed as an empty
    // string.
    const std::string body = R"([{"content":"\u00e9","pubkey":"1"},{"content":"ab","pubkey":"2"},
                                 {"content":"a","pubkey":"3"},{"content":"Z","pubkey":"4"},{"content":null}])";
    EXPECT_EQ(
        summary_of(body),
        R"({"reactions":[{"count":1,"emoji":"+","pubkeys":[""]},{"count":1,"emoji":"Z","pubkeys":["4"]},)"
        R"({"count":1,"emoji":"a","pubkeys":["3"]},{"count":1,"emoji":"ab","pubkeys":["2"]},)"
        "{\"count\":1,\"emoji\":\"\xC3\xA9\",\"pubkeys\":[\"1\"]}]}");
}

// A reaction is read for its content and author only: one with a huge tag
// list is no tree to refuse.
TEST(ReactionsSummary, AReactionIsReadWithoutItsTags) {
    // A body that is no JSON gives the empty summary, not an error.
    EXPECT_EQ(summary_of("nope"), R"({"reactions":[]})");
    std::string empty_tags = "[{\"pubkey\":\"p\",\"tags\":[";
    for (int i = 0; i < 200'000; ++i) empty_tags += "[],";
    empty_tags += "[]]}]";
    EXPECT_EQ(summary_of(empty_tags),
              R"({"reactions":[{"count":1,"emoji":"+","pubkeys":["p"]}]})");
}

TEST(ReactionsRemove, FirstExactMatchOnlyAndItsId) {
    const std::string body =
        R"([{"content":"+","id":"1"},{"content":" x","id":"2"},{"content":"x","id":"3"},
                                 {"content":"x","id":"4"}])";
    // Nothing is trimmed: " x" with id 2 is passed over, and of ids 3 and 4 the earlier wins.
    auto found = reactions::find_own_reaction(body, "x", "E");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "3");
    // The first match has no id, and the search does not go on to id 4: the answer is the
    // not-found error.
    auto missing_id =
        reactions::find_own_reaction(R"([{"content":"x"},{"content":"x","id":"4"}])", "x", "E");
    ASSERT_FALSE(missing_id);
    EXPECT_EQ(missing_id.error().text(),
              "no reaction with emoji 'x' found for your pubkey on event E");
}

}  // namespace
