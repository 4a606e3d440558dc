#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/event_readers.h"

namespace {

using nlohmann::json;

TEST(NormalizeEvents, FixesKeyOrderAndDefaultsIllTypedValues) {
    std::vector<json> events = {
        json::parse(
            R"({"sig":"s","tags":[["p","x"]],"pubkey":"pk","kind":1,"id":"i","created_at":5,"content":"c"})"),
        json::parse(R"({"kind":"1","created_at":-3,"tags":null,"id":7})"),
        json::parse(R"({"kind":1.5,"created_at":2.0})"),
        json::parse("[1]"),
    };
    EXPECT_EQ(
        korvel::normalize_events(events),
        R"([{"content":"c","created_at":5,"id":"i","kind":1,"pubkey":"pk","tags":[["p","x"]]},)"
        R"({"content":"","created_at":0,"id":"","kind":0,"pubkey":"","tags":null},)"
        R"({"content":"","created_at":0,"id":"","kind":0,"pubkey":"","tags":[]},)"
        R"({"content":"","created_at":0,"id":"","kind":0,"pubkey":"","tags":[]}])");
    EXPECT_EQ(korvel::normalize_events({}), "[]");
}

TEST(TagReaders, FirstMatchingTagWinsAndRolesDefaultToMember) {
    json event = json::parse(R"({"tags":[
        "junk", [], [5,"x"], ["d"], ["d","later"], ["t","one"], ["t","two"],
        ["p","a"], ["p","b","wss://r"], ["p","c","","admin"], ["p","d","",""], ["p"], ["P","e"]]})");
    EXPECT_EQ(korvel::extract_d_tag(event), "");
    EXPECT_EQ(korvel::extract_tag_value(event, "t"), "one");
    EXPECT_EQ(korvel::extract_tag_value(event, "missing"), "");
    EXPECT_EQ(korvel::extract_tag_value(json::parse(R"({"tags":{}})"), "t"), "");
    auto members = korvel::extract_p_tags(event);
    std::vector<std::string> texts;
    for (const auto& m : members) texts.push_back(m.dump());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         R"({"pubkey":"a","role":"member"})", R"({"pubkey":"b","role":"member"})",
                         R"({"pubkey":"c","role":"admin"})", R"({"pubkey":"d","role":"member"})",
                         R"({"pubkey":"","role":"member"})"}));
    EXPECT_TRUE(korvel::extract_p_tags(json::parse(R"({"content":""})")).empty());
}

TEST(AdvanceQueryCursor, UsesTheLastEventsTimeAndIdAsGiven) {
    const std::string upper(64, 'A');
    json filter = {{"kinds", {1}}, {"until", 1}, {"limit", 500}};
    std::vector<json> page = {json{{"created_at", 9}, {"id", "x"}},
                              json{{"created_at", 7}, {"id", upper}}};
    ASSERT_TRUE(korvel::advance_query_cursor(filter, page));
    EXPECT_EQ(filter, (json{{"kinds", {1}}, {"until", 7}, {"limit", 500}, {"before_id", upper}}));

    struct Case {
        json last;
        std::string error;
    };
    const Case cases[] = {
        {json{{"created_at", 1.5}, {"id", upper}}, "query event missing created_at"},
        {json{{"created_at", -1}, {"id", upper}}, "query event missing created_at"},
        {json{{"id", upper}}, "query event missing created_at"},
        {json{{"created_at", 1}, {"id", std::string(63, 'a')}}, "query event missing valid id"},
        {json{{"created_at", 1}, {"id", std::string(63, 'a') + "g"}},
         "query event missing valid id"},
        {json{{"created_at", 1}}, "query event missing valid id"},
    };
    for (const auto& c : cases) {
        json f = json::object();
        auto moved = korvel::advance_query_cursor(f, {c.last});
        ASSERT_FALSE(moved) << c.last.dump();
        EXPECT_EQ(moved.error().text(), c.error);
    }
}

std::vector<std::string> ids(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.value("id", "?"));
    return out;
}

TEST(EventOrder, StableByCreatedAtWithUnusableValuesAsZero) {
    auto events = korvel::events_from_answer(R"([
        {"id":"a","created_at":5},
        {"id":"b"},
        {"id":"c","created_at":3},
        {"id":"d","created_at":-4},
        {"id":"e","created_at":5},
        {"id":"f","created_at":2.5},
        {"id":"g","created_at":"7"}])")
                      .value();
    auto oldest = events;
    korvel::sort_oldest_first(oldest);
    EXPECT_EQ(ids(oldest), (std::vector<std::string>{"b", "d", "f", "g", "c", "a", "e"}));
    auto newest = events;
    korvel::sort_newest_first(newest);
    EXPECT_EQ(ids(newest), (std::vector<std::string>{"a", "e", "c", "b", "d", "f", "g"}));
}

TEST(EventsFromAnswer, OnlyAJsonArrayGivesEvents) {
    EXPECT_EQ(korvel::events_from_answer("{}"), std::nullopt);
    EXPECT_EQ(korvel::events_from_answer("nope"), std::nullopt);
    auto empty = korvel::events_from_answer("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto two = korvel::events_from_answer(R"([{"id":"b"},3])");
    ASSERT_TRUE(two);
    EXPECT_EQ(json(*two).dump(), R"([{"id":"b"},3])");

    // Nesting beyond the reader's limit reads as not JSON; at the limit it reads.
    auto nested = [](std::size_t depth) {
        return "[{\"tags\":" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}]";
    };
    EXPECT_TRUE(korvel::events_from_answer(nested(512)));
    EXPECT_EQ(korvel::events_from_answer(nested(513)), std::nullopt);
    EXPECT_EQ(korvel::events_from_answer(nested(200000)), std::nullopt);
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(korvel::events_from_answer("[{\"content\":\"" + std::string(5000, '[') + "\"}]"));
}

}  // namespace
