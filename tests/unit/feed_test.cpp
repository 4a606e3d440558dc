// The feed group: the order of entries, the filter and both output formats.
#include "cli/commands/feed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/event_readers.h"

namespace {

using nlohmann::json;
namespace feed = korvel::cli::feed;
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

}  // namespace
