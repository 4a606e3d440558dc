// The reading halves of the frame's small groups: feed ordering and output,
// the reactions summary and own-reaction lookup, the canvas text and the DM
// rows, fed with relay answers directly.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/commands/canvas.h"
#include "cli/commands/dms.h"
#include "cli/commands/feed.h"
#include "cli/commands/reactions.h"
#include "client/event_readers.h"

namespace {

using nlohmann::json;
namespace feed = korvel::cli::feed;
namespace reactions = korvel::cli::reactions;
namespace dms = korvel::cli::dms;
using korvel::cli::OutputFormat;

std::vector<std::string> ids(const std::vector<json>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.is_object() ? e.value("id", std::string("?")) : "-");
    return out;
}

TEST(FeedOrder, NewestFirstStableWithUnusableTimesAsZero) {
    std::vector<json> entries = json::parse(R"([
        {"id":"A","created_at":300},{"id":"B","created_at":100},{"id":"C","created_at":300},
        {"id":"N"},{"id":"D","created_at":200},{"id":"M","created_at":-5},{"id":"F","created_at":1.5},
        {"id":"S","created_at":"9"},7,{"id":"Z","created_at":0},{"id":"X","created_at":18446744073709551615}
    ])")
                                    .get<std::vector<json>>();
    korvel::sort_newest_first(entries);
    EXPECT_EQ(ids(entries),
              (std::vector<std::string>{"X", "A", "C", "D", "B", "N", "M", "F", "S", "-", "Z"}));

    std::vector<json> one = {json{{"id", "only"}}};
    korvel::sort_newest_first(one);
    EXPECT_EQ(ids(one), std::vector<std::string>{"only"});
}

TEST(FeedFilter, TypesAreSplitTrimmedCheckedAndKeptWithDuplicates) {
    const std::string key(64, 'a');
    auto filter = feed::feed_filter(
        feed::GetOptions{std::nullopt, 7u, " mentions,\tmentions ,agent_activity"}, key);
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->dump(),
              R"({"#p":[")" + key +
                  R"("],"feed_types":["mentions","mentions","agent_activity"],"limit":7})");

    auto bad = feed::feed_filter(
        feed::GetOptions{std::nullopt, std::nullopt, "activity,needs-action"}, key);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(),
              "invalid feed type \"needs-action\" \u2014 must be one of: mentions, needs_action, "
              "activity, agent_activity");
}

TEST(FeedOutput, CompactKeepsContentTimeAndIdOnly) {
    const std::string body =
        R"([{"id":"a","created_at":1,"content":"x","kind":1,"pubkey":"p","tags":[["t","v"]]},
                                 {"id":"b","created_at":2}])";
    EXPECT_EQ(
        feed::feed_output(body, OutputFormat::Compact),
        R"([{"content":"","created_at":2,"id":"b"},{"content":"x","created_at":1,"id":"a"}])");
    EXPECT_EQ(
        feed::feed_output(body, OutputFormat::Json),
        R"([{"content":"","created_at":2,"id":"b","kind":0,"pubkey":"","tags":[]},)"
        R"({"content":"x","created_at":1,"id":"a","kind":1,"pubkey":"p","tags":[["t","v"]]}])");
    EXPECT_EQ(feed::feed_output("{}", OutputFormat::Compact), "[]");
}

TEST(ReactionsSummary, ByteOrderPutsAsciiAndPrefixesFirst) {
    const std::string body = R"([{"content":"\u00e9","pubkey":"1"},{"content":"ab","pubkey":"2"},
                                 {"content":"a","pubkey":"3"},{"content":"Z","pubkey":"4"},{"content":null}])";
    EXPECT_EQ(
        reactions::reactions_summary(body),
        R"({"reactions":[{"count":1,"emoji":"+","pubkeys":[""]},{"count":1,"emoji":"Z","pubkeys":["4"]},)"
        R"({"count":1,"emoji":"a","pubkeys":["3"]},{"count":1,"emoji":"ab","pubkeys":["2"]},)"
        "{\"count\":1,\"emoji\":\"\xC3\xA9\",\"pubkeys\":[\"1\"]}]}");
}

TEST(ReactionsRemove, FirstExactMatchOnlyAndItsId) {
    const std::string body =
        R"([{"content":"+","id":"1"},{"content":" x","id":"2"},{"content":"x","id":"3"},
                                 {"content":"x","id":"4"}])";
    auto found = reactions::find_own_reaction(body, "x", "E");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "3");
    auto missing_id =
        reactions::find_own_reaction(R"([{"content":"x"},{"content":"x","id":"4"}])", "x", "E");
    ASSERT_FALSE(missing_id);
    EXPECT_EQ(missing_id.error().text(),
              "no reaction with emoji 'x' found for your pubkey on event E");
}

TEST(CanvasText, FirstEventsTextContentOrNull) {
    EXPECT_EQ(korvel::cli::canvas::canvas_text(R"([{"content":"a\nb"},{"content":"c"}])"), "a\nb");
    EXPECT_EQ(korvel::cli::canvas::canvas_text(R"([{"content":["a"]},{"content":"c"}])"), "null");
    EXPECT_EQ(korvel::cli::canvas::canvas_text("[]"), "null");
    EXPECT_EQ(korvel::cli::canvas::canvas_text("nope"), "null");
}

TEST(DmsOpenOutput, RelayIdWinsOnlyFromAResponseMessage) {
    const std::string proposed = "00000000-0000-4000-8000-000000000000";
    EXPECT_EQ(*dms::open_output(R"({"accepted":true,"message":"response:{\"channel_id\":\"R\"}"})",
                                proposed),
              R"({"accepted":true,"dm_id":"R","message":"response:{\"channel_id\":\"R\"}"})");
    EXPECT_EQ(
        *dms::open_output(R"({"message":"response:{\"channel_id\":5}","dm_id":"old"})", proposed),
        R"({"accepted":true,"dm_id":")" + proposed +
            R"(","message":"response:{\"channel_id\":5}"})");
    EXPECT_EQ(*dms::open_output("", proposed),
              R"({"accepted":true,"dm_id":")" + proposed + R"("})");
    auto text = dms::open_output(R"("ok")", proposed);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), R"(unexpected relay answer to the DM open request: "ok")");
}

TEST(DmsListRow, FirstDTagAndEveryTextParticipant) {
    auto row = dms::list_row(json::parse(
        R"({"created_at":9,"tags":[["d"],["d","late"],["p","A"],["p"],["p","B","r"],[],["p",1]]})"));
    EXPECT_EQ(row.dump(), R"({"created_at":9,"dm_id":"","participants":["A","B"]})");
}

}  // namespace
