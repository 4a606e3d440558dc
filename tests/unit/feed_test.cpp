// The feed group: the order of entries, the filter and both output formats.
#include "cli/commands/feed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/event_output.h"

namespace {

using nlohmann::json;
namespace feed = korvel::cli::feed;
using korvel::cli::OutputFormat;

// The ids of the entries as `feed get` prints them.
std::vector<std::string> printed_ids(std::string_view answer) {
    korvel::cli::Output out = korvel::cli::Output::capture();
    // Printing goes to a captured output, and the ids are then read back from the printed JSON, so
    // the test sees the order a user would get.
    korvel::cli::print_answer_events(answer, OutputFormat::Compact,
                                     korvel::cli::EventOrder::NewestFirst, out);
    std::vector<std::string> ids;
    for (const auto& entry : json::parse(out.out_text())) ids.push_back(entry["id"]);
    return ids;
}

// Equal times keep the order of the answer, so A stays before C at 300. N, M, F and S have a
// missing, negative, fractional or text time; they count as 0 and stay in order with Z, whose time
// really is 0. The largest unsigned 64-bit time is usable and puts X first. The bare 7 is not an
// object and is left out.
TEST(FeedOrder, NewestFirstStableWithUnusableTimesAsZero) {
    EXPECT_EQ(printed_ids(R"([
        {"id":"A","created_at":300},{"id":"B","created_at":100},{"id":"C","created_at":300},
        {"id":"N"},{"id":"D","created_at":200},{"id":"M","created_at":-5},{"id":"F","created_at":1.5},
        {"id":"S","created_at":"9"},7,{"id":"Z","created_at":0},{"id":"X","created_at":18446744073709551615}
    ])"),
              (std::vector<std::string>{"X", "A", "C", "D", "B", "N", "M", "F", "S", "Z"}));
    EXPECT_EQ(printed_ids(R"([{"id":"only"}])"), std::vector<std::string>{"only"});
}

// Three types come out of the list, the repeated one included, and the absent first option adds
// nothing to the filter.
TEST(FeedFilter, TypesAreSplitTrimmedCheckedAndKeptWithDuplicates) {
    const std::string key(64, 'a');
    auto filter = feed::feed_filter(
        feed::GetOptions{std::nullopt, 7u, " mentions,\tmentions ,agent_activity"}, key);
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->dump(),
              R"({"#p":[")" + key +
                  R"("],"feed_types":["mentions","mentions","agent_activity"],"limit":7})");

    // One unknown type refuses the whole list, even after a valid one. The hyphen makes
    // "needs-action" a different word from needs_action.
    auto bad = feed::feed_filter(
        feed::GetOptions{std::nullopt, std::nullopt, "activity,needs-action"}, key);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(),
              "invalid feed type \"needs-action\" \u2014 must be one of: mentions, needs_action, "
              "activity, agent_activity");
}

// Fields an event lacks are printed with empty defaults, such as "" for content and, in the full
// format, 0 for kind.
TEST(FeedOutput, CompactKeepsContentTimeAndIdOnly) {
    const std::string body =
        R"([{"id":"a","created_at":1,"content":"x","kind":1,"pubkey":"p","tags":[["t","v"]]},
                                 {"id":"b","created_at":2}])";
    auto printed = [](std::string_view answer, OutputFormat format) {
        korvel::cli::Output out = korvel::cli::Output::capture();
        korvel::cli::print_answer_events(answer, format, korvel::cli::EventOrder::NewestFirst, out);
        return out.out_text();
    };
    EXPECT_EQ(printed(body, OutputFormat::Compact),
              R"([{"content":"","created_at":2,"id":"b"},{"content":"x","created_at":1,"id":"a"}])"
              "\n");
    EXPECT_EQ(printed(body, OutputFormat::Json),
              R"([{"content":"","created_at":2,"id":"b","kind":0,"pubkey":"","tags":[]},)"
              R"({"content":"x","created_at":1,"id":"a","kind":1,"pubkey":"p","tags":[["t","v"]]}])"
              "\n");
    // An answer that is not an array prints as an empty list.
    EXPECT_EQ(printed("{}", OutputFormat::Compact), "[]\n");
}

}  // namespace
