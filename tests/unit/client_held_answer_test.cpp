#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/held_answer.h"
#include "nostr/json.h"

namespace {

using korvel::HeldAnswer;
using korvel::HeldEvent;
using nlohmann::json;

std::string repeated(std::string_view unit, std::size_t count) {
    std::string text;
    text.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

std::vector<std::string> held_texts(const HeldAnswer& held) {
    std::vector<std::string> texts;
    for (const auto& event : held.events()) texts.emplace_back(held.text(event));
    return texts;
}

// Every answer's verdict is the one the tree reader gives the same text:
// the parser's own error, the nesting refusal, or its top-level type.
TEST(HeldAnswer, ChecksTheAnswerAsTheTreeReaderDoes) {
    auto nested = [](std::size_t depth) {
        return "[{\"tags\":" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}]";
    };
    for (const std::string& answer : {
             std::string("[]"),
             std::string(" [ {\"id\":\"a\"} , 1 ] "),
             std::string("[{\"id\":\"a\"}"),
             std::string("[{\"id\":\"a\"},]"),
             std::string("nope"),
             std::string(""),
             std::string("{\"id\":\"a\"}"),
             std::string("\"text\""),
             std::string("null"),
             std::string("[1] [2]"),
             std::string("[\"\\ud800\"]"),
             nested(512),
             nested(513),
             nested(200'000),
         }) {
        SCOPED_TRACE(answer.substr(0, 60));
        auto tree = nostr::parse_json_elements(answer, [](json&) {});
        HeldAnswer held;
        auto read = held.add_page(answer);
        ASSERT_EQ(read.has_value(), tree.has_value());
        if (!tree) {
            EXPECT_EQ(read.error().text, tree.error().text);
            EXPECT_FALSE(read.error().over_budget);
            EXPECT_TRUE(held.empty());
            continue;
        }
        EXPECT_EQ(read->type, *tree);
        EXPECT_EQ(read->is_array, *tree == json::value_t::array);
        EXPECT_EQ(korvel::not_a_sequence(json::value_t::object),
                  "invalid type: object, expected a sequence");
    }
}

// Only objects are kept, each as its text exactly as sent, in answer
// order, with its created_at; the page's element count and last element
// cover every element.
TEST(HeldAnswer, KeepsWhereEachObjectLies) {
    const std::string first = R"({"id":"a","created_at":5,"content":"}],[{"})";
    const std::string second = "{\n \"created_at\" : -1 }";
    const std::string third = R"({"created_at":7,"created_at":9,"tags":[["d","x"]]})";
    const std::string answer =
        "[ " + first + " ,1,\"{\",[{}],null,\n" + second + "\t, " + third + " , {} ]";
    HeldAnswer held;
    auto read = held.add_page(answer);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->elements, 8u);
    EXPECT_EQ(read->last, "{}");
    EXPECT_EQ(held_texts(held), (std::vector<std::string>{first, second, third, "{}"}));
    std::vector<std::uint64_t> times;
    for (const auto& event : held.events()) times.push_back(event.created_at);
    EXPECT_EQ(times, (std::vector<std::uint64_t>{5, 0, 9, 0}));

    // A second page is held beside the first; the reader decides what it keeps.
    auto more = held.add_page(R"([{"id":"b","created_at":2},{"id":"c","created_at":3}])",
                              [](const korvel::HeldElement& element, HeldEvent& event) {
                                  event.created_at = 100;
                                  return element.text.find("\"c\"") != std::string_view::npos;
                              });
    ASSERT_TRUE(more);
    EXPECT_EQ(more->elements, 2u);
    ASSERT_EQ(held.size(), 5u);
    EXPECT_EQ(held.text(held.events().back()), R"({"id":"c","created_at":3})");
    EXPECT_EQ(held.events().back().created_at, 100u);

    // A reader told of the other elements sees every element once, in
    // answer order, and still keeps entries only for objects.
    HeldAnswer told;
    std::vector<std::string> seen;
    auto all = told.add_page(
        answer,
        [&seen](const korvel::HeldElement& element, HeldEvent&) {
            seen.emplace_back(element.text);
            return false;
        },
        [&seen](std::string_view element) { seen.push_back("other " + std::string(element)); });
    ASSERT_TRUE(all);
    EXPECT_EQ(seen, (std::vector<std::string>{first, "other 1", "other \"{\"", "other [{}]",
                                              "other null", second, third, "{}"}));
    EXPECT_TRUE(told.empty());

    korvel::sort_newest_first(held.events());
    EXPECT_EQ(held.text(held.events()[0]), R"({"id":"c","created_at":3})");
    EXPECT_EQ(held.text(held.events()[1]), third);
    korvel::sort_oldest_first(held.events());
    EXPECT_EQ(held_texts(held)[0], second);  // created_at 0, and before {} as sent
    EXPECT_EQ(held_texts(held)[1], "{}");
}

// Answers of millions of tiny values cost their text and nothing per
// value; entries that would outgrow the answer itself are refused, never
// built, and what a tree of one event would take is bounded by the answer.
TEST(HeldAnswer, TinyValuesCostNoMoreThanTheirText) {
    const std::string zeros = "[" + repeated("0,", 1'000'000) + "0]";
    HeldAnswer held;
    auto read = held.add_page(zeros);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->elements, 1'000'001u);
    EXPECT_EQ(held.events().capacity(), 0u);

    const std::string empty_objects = "[" + repeated("{},", 1'000'000) + "{}]";
    HeldAnswer objects;
    auto refused = objects.add_page(empty_objects);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().over_budget);
    EXPECT_EQ(refused.error().text, "the events would take more than " +
                                        std::to_string(empty_objects.size() + (8u << 20)) +
                                        " bytes in memory");
    EXPECT_TRUE(objects.empty());

    // The same objects, left out by their reader, cost nothing.
    auto skipped = objects.add_page(empty_objects, [](const korvel::HeldElement& element,
                                                      HeldEvent&) { return element.text != "{}"; });
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->elements, 1'000'001u);

    const std::string empty_tags = "[{\"tags\":[" + repeated("[],", 500'000) + "[]]}]";
    HeldAnswer tags;
    ASSERT_TRUE(tags.add_page(empty_tags));
    ASSERT_EQ(tags.size(), 1u);
    auto tree = tags.tree(tags.events().front());
    ASSERT_FALSE(tree);
    EXPECT_TRUE(tree.error().over_budget);
    EXPECT_EQ(tree.error().text, "an event would take more than " +
                                     std::to_string(tags.tree_budget()) + " bytes in memory");
    EXPECT_LE(tags.tree_budget(), empty_tags.size() + (8u << 20));
    // Its tags are walked all the same, one at a time.
    std::size_t count = 0;
    korvel::walk_event_tags(tags.text(tags.events().front()),
                            [&count](const korvel::HeldTag& tag) { count += tag.size + 1; });
    EXPECT_EQ(count, 500'001u);

    HeldAnswer ordinary;
    ASSERT_TRUE(ordinary.add_page(R"([{"id":"a","tags":[["p","b"]]}])"));
    auto one = ordinary.tree(ordinary.events().front());
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, json::parse(R"({"id":"a","tags":[["p","b"]]})"));
}

// The top-level members read as a tree reads them: the last of a repeated
// member, nested values and wrong types as absent, nested members ignored.
TEST(EventHead, ReadsTopLevelMembersOnly) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> created_at;
        std::optional<std::uint64_t> kind;
        const char* id;
        const char* pubkey;
    };
    const Case cases[] = {
        {R"({"id":"i","pubkey":"p","created_at":5,"kind":1})", 5, 1, "i", "p"},
        {R"({"created_at":-3,"kind":1.5,"id":7,"pubkey":null})", std::nullopt, std::nullopt, "",
         ""},
        {R"({"created_at":"7","kind":[1],"id":{"id":"x"},"pubkey":["p"]})", std::nullopt,
         std::nullopt, "", ""},
        {R"({"id":"a","id":"b","created_at":1,"created_at":{}})", std::nullopt, std::nullopt, "b",
         ""},
        {R"({"tags":[["id","x"]],"content":{"created_at":4,"id":"y"},"kind":18446744073709551615})",
         std::nullopt, 18446744073709551615u, "", ""},
        {R"({"created_at":2.0})", std::nullopt, std::nullopt, "", ""},
        {R"(["id","x"])", std::nullopt, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto head = korvel::read_event_head(c.text);
        EXPECT_EQ(head.created_at, c.created_at);
        EXPECT_EQ(head.kind, c.kind);
        EXPECT_EQ(head.id, c.id);
        EXPECT_EQ(head.pubkey, c.pubkey);
    }
}

// Tags as a reader of trees sees them: only array tags of the top-level
// "tags" array (its last occurrence), each with its size and first four
// string values.
TEST(EventTags, WalksTheTagsAsATreeHoldsThem) {
    const std::string event = R"({"content":{"tags":[["p","inner"]]},"tags":[
        "junk", [], [5,"x"], ["d"], ["d","later"], {"p":1}, ["t",["n"],"v"],
        ["p","a"], ["p","b","wss://r"], ["p","c","","admin"], ["p","d","",""], ["p"], ["P","e"],
        ["p","f","","owner","extra",6,[7]], [null,"p"]]})";
    std::vector<std::string> seen;
    korvel::walk_event_tags(event, [&seen](const korvel::HeldTag& tag) {
        std::string line = std::to_string(tag.size) + ":";
        for (const auto& value : tag.values) line += value ? *value + "," : std::string("-,");
        seen.push_back(line);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "0:-,-,-,-,", "2:-,x,-,-,", "1:d,-,-,-,", "2:d,later,-,-,", "3:t,-,v,-,",
                        "2:p,a,-,-,", "3:p,b,wss://r,-,", "4:p,c,,admin,", "4:p,d,,,", "1:p,-,-,-,",
                        "2:P,e,-,-,", "7:p,f,,owner,", "2:-,p,-,-,"}));

    std::vector<std::string> members;
    korvel::walk_p_tags(event, [&members](std::string_view pubkey, std::string_view role) {
        members.push_back(std::string(pubkey) + "/" + std::string(role));
    });
    EXPECT_EQ(members, (std::vector<std::string>{"a/member", "b/member", "c/admin", "d/member",
                                                 "/member", "f/owner"}));

    // A repeated "tags" member: the last one counts, as in a tree.
    std::vector<std::string> last;
    korvel::walk_p_tags(
        R"({"tags":[["p","old"]],"content":"\"tags\"","tags":[["p","new"]]})",
        [&last](std::string_view pubkey, std::string_view) { last.emplace_back(pubkey); });
    EXPECT_EQ(last, std::vector<std::string>{"new"});
    for (const char* none : {R"({"tags":{"p":["p","x"]}})", R"({"content":"tags"})", "[1]"}) {
        korvel::walk_event_tags(none, [none](const korvel::HeldTag&) { ADD_FAILURE() << none; });
    }
}

}  // namespace

namespace {

// A look-up that needs one event builds that one alone: the first element
// of any type, whatever follows it, within what the answer lets it hold.
TEST(FirstElement, BuildsOnlyTheFirstElement) {
    const std::string empty_tags = "{\"tags\":[" + repeated("[],", 500'000) + "[]]}";
    struct Case {
        const char* name;
        std::string answer;
        bool is_array;
        std::optional<json> tree;  // absent: none
        std::optional<bool> refused_over_budget;
    };
    const Case cases[] = {
        {"no element", "[]", true, std::nullopt, std::nullopt},
        {"no array", R"({"id":"a"})", false, std::nullopt, std::nullopt},
        {"an object", R"([{"id":"a"},{"id":"b"}])", true, json{{"id", "a"}}, std::nullopt},
        {"a value that is no object", R"([5,{"id":"b"}])", true, json(5), std::nullopt},
        {"what follows is never built", R"([{"id":"a"},)" + empty_tags + "]", true,
         json{{"id", "a"}}, std::nullopt},
        {"not JSON", R"([{"id":"a"})", false, std::nullopt, false},
        {"a first element past the budget", "[" + empty_tags + "]", true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = korvel::read_first_element(c.answer);
        if (c.refused_over_budget) {
            ASSERT_FALSE(first);
            EXPECT_EQ(first.error().over_budget, *c.refused_over_budget);
            if (*c.refused_over_budget) {
                EXPECT_TRUE(first.error().text.starts_with("an event would take more than "));
            }
            continue;
        }
        ASSERT_TRUE(first) << first.error().text;
        EXPECT_EQ(first->is_array, c.is_array);
        EXPECT_EQ(first->tree, c.tree);
    }
}

}  // namespace
