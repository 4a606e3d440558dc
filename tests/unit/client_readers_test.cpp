/*
 * Feeds hand-written and generated JSON texts to the functions that read relay answers, and
 * compares the exact strings, orders and error texts that come back. Some readers take parsed json
 * values and others take an event's text; where both exist, the same input goes to both and must
 * give the same values. The size tests build answers by repeating a short unit, so the outcome
 * depends on how many small values an answer holds as well as on its length. Each test makes its
 * own input, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/event_list.h"
#include "client/event_readers.h"
#include "client/held_answer.h"
#include "client/write_reply.h"
#include "nostr/json.h"

namespace {

using nlohmann::json;

// The output holds one record per input, even for `[1]`, which is not an object and comes out as
// pure defaults. A record has the same six keys in alphabetical order, and `sig` is dropped. A
// missing or ill-typed string becomes "", a number 0. An absent `tags` becomes [], but a `tags`
// given as null stays null.
TEST(NormalizeEvents, FixesKeyOrderAndDefaultsIllTypedValues) {
    std::vector<json> events = {
        json::parse(
            R"({"sig":"s","tags":[["p","x"]],"pubkey":"pk","kind":1,"id":"i","created_at":5,"content":"c"})"),
        json::parse(R"({"kind":"1","created_at":-3,"tags":null,"id":7})"),
        json::parse(R"({"kind":1.5,"created_at":2.0})"),
        json::parse("[1]"),
    };
    // Numbers are not converted: the string "1" and the fraction 1.5 both give kind 0, and
    // created_at 2.0 gives 0 although its value is whole. The negative -3 gives 0 as well.
    EXPECT_EQ(
        korvel::normalize_events(events),
        R"([{"content":"c","created_at":5,"id":"i","kind":1,"pubkey":"pk","tags":[["p","x"]]},)"
        R"({"content":"","created_at":0,"id":"","kind":0,"pubkey":"","tags":null},)"
        R"({"content":"","created_at":0,"id":"","kind":0,"pubkey":"","tags":[]},)"
        R"({"content":"","created_at":0,"id":"","kind":0,"pubkey":"","tags":[]}])");
    EXPECT_EQ(korvel::normalize_events({}), "[]");
}

TEST(TagReaders, FirstMatchingTagWinsAndRolesDefaultToMember) {
    // The string, the empty array and the array that starts with a number are no usable tags and
    // have to be skipped without an error. The bare `["d"]` stands before `["d","later"]` on
    // purpose.
    json event = json::parse(R"({"tags":[
        "junk", [], [5,"x"], ["d"], ["d","later"], ["t","one"], ["t","two"],
        ["p","a"], ["p","b","wss://r"], ["p","c","","admin"], ["p","d","",""], ["p"], ["P","e"]]})");
    // The first `d` tag wins although it carries no value, so the result is "" and not "later". An
    // empty result therefore means either no such tag or a tag without a value, and a caller
    // cannot tell which.
    EXPECT_EQ(korvel::extract_d_tag(event), "");
    EXPECT_EQ(korvel::extract_tag_value(event, "t"), "one");
    EXPECT_EQ(korvel::extract_tag_value(event, "missing"), "");
    EXPECT_EQ(korvel::extract_tag_value(json::parse(R"({"tags":{}})"), "t"), "");
    // The readers of an event's text find the same values.
    const std::string text = event.dump();
    EXPECT_EQ(korvel::first_tag_value(text, "d"), "");
    EXPECT_EQ(korvel::first_tag_value(text, "t"), "one");
    EXPECT_EQ(korvel::first_tag_value(text, "missing"), "");
    EXPECT_EQ(korvel::first_tag_value(R"({"tags":{}})", "t"), "");
    std::vector<std::string> texts;
    // Name and role are joined into one string per call, so a single comparison covers the values,
    // their pairing and the order of the calls.
    auto member = [&texts](std::string_view pubkey, std::string_view role) {
        texts.push_back(json{{"pubkey", pubkey}, {"role", role}}.dump());
    };
    korvel::walk_p_tags(text, member);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         R"({"pubkey":"a","role":"member"})", R"({"pubkey":"b","role":"member"})",
                         R"({"pubkey":"c","role":"admin"})", R"({"pubkey":"d","role":"member"})",
                         R"({"pubkey":"","role":"member"})"}));
    texts.clear();
    korvel::walk_p_tags(R"({"content":""})", member);
    EXPECT_TRUE(texts.empty());
}

TEST(AdvanceQueryCursor, UsesTheLastEventsTimeAndIdAsGiven) {
    // Sixty-four upper-case digits make a valid id, and it must reach `before_id` without being
    // lowered.
    const std::string upper(64, 'A');
    json filter = {{"kinds", {1}}, {"until", 1}, {"limit", 500}};
    // The first event's id "x" would fail the id check, so success here shows that the last event
    // alone is examined. Its time 7 replaces the old `until` of 1, and `kinds` and `limit` stay as
    // they were.
    std::vector<json> page = {json{{"created_at", 9}, {"id", "x"}},
                              json{{"created_at", 7}, {"id", upper}}};
    ASSERT_TRUE(korvel::advance_query_cursor(filter, page));
    EXPECT_EQ(filter, (json{{"kinds", {1}}, {"until", 7}, {"limit", 500}, {"before_id", upper}}));

    struct Case {
        json last;
        std::string error;
    };
    // Each row has a single fault. A fractional, a negative and an absent time share one error.
    // The ids fail for having 63 digits, for a 64th character that is not hex, and for being
    // absent.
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

// An object without an id shows up as "?". json::value throws on anything but an object, so the
// list must hold objects only.
std::vector<std::string> ids(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.value("id", "?"));
    return out;
}

TEST(EventOrder, StableByCreatedAtWithUnusableValuesAsZero) {
    // Four events count as time 0: `b` has no time, `d` a negative one, `f` a fraction and `g` a
    // string. `a` and `e` tie at 5, which gives a second group to check for stability.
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
    // This is not the reverse of the oldest-first list: within a tie the input order holds in both
    // directions, so `a` still precedes `e` and the zeros remain b, d, f, g.
    EXPECT_EQ(ids(newest), (std::vector<std::string>{"a", "e", "c", "b", "d", "f", "g"}));
}

// An empty array gives an empty list, which a caller can tell from the nullopt for an answer that
// is not an array or not JSON. The elements are not checked, so the number 3 comes through beside
// the event.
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
        // The outer array and the object take two levels, which leaves depth - 2 for the brackets:
        // 510 of them at depth 512. A depth below 2 would wrap around, since the subtraction is
        // unsigned.
        return "[{\"tags\":" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}]";
    };
    EXPECT_TRUE(korvel::events_from_answer(nested(512)));
    EXPECT_EQ(korvel::events_from_answer(nested(513)), std::nullopt);
    EXPECT_EQ(korvel::events_from_answer(nested(200000)), std::nullopt);
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(korvel::events_from_answer("[{\"content\":\"" + std::string(5000, '[') + "\"}]"));
}

// Answers of tiny values, a few hundred kilobytes each, whose trees or
// printed texts would take twenty to forty times their size: every reader
// stops once what it holds would pass the answer's own size (16 MiB at
// least), and says so instead of reading them as no events.
// Each element's text, read again, is the element the reader saw: strings
// holding brackets, commas, quotes and escapes, nesting and whitespace.
TEST(ElementTexts, ReadAgainGiveTheArraysElements) {
    for (const std::string text : {
             "[]",
             " \n[ ]\t",
             "[1]",
             R"([1 , "a,]" ,{"k":[1,{"x":"}"}]}, [] ,{}, "\\", "\"[", null])",
             "[\n  {\"id\":\"a\\\"b\",\"tags\":[[\"p\",\"]]\"]]}\n ,\n  -1.5e3 \r\n]",
         }) {
        SCOPED_TRACE(text);
        std::vector<json> elements;
        // The elements parsed here, in order, are the reference that the raw texts are checked
        // against.
        ASSERT_TRUE(nostr::parse_json_elements(text, [&](json& e) { elements.push_back(e); }));
        const auto texts = nostr::json_array_element_texts(text);
        // This has to stop the test on a mismatch, because the loop below uses an index into
        // `texts` to read `elements`.
        ASSERT_EQ(texts.size(), elements.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(json::parse(texts[i]), elements[i]) << texts[i];
            EXPECT_FALSE(texts[i].starts_with(' ') || texts[i].ends_with(' ')) << texts[i];
        }
    }
}

TEST(AnswerBudget, ReadersRefuseWhatWouldOutgrowTheAnswer) {
    auto repeated = [](std::string_view unit, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += unit;
        return text;
    };
    // Some 600 KB inside one single element, so the bound is passed before that element is
    // complete and the error names "an element".
    const std::string empty_tags = "[{\"tags\":[" + repeated("[],", 200'000) + "[]]}]";
    // Here every element is tiny and it is their sum that passes the bound, hence "the elements"
    // in the error.
    const std::string empty_objects = "[" + repeated("{},", 200'000) + "{}]";
    // Small to hold but large to print. The default record that normalize_events gives for a
    // non-object is 68 bytes, and 250,001 of those make 17,000,068 bytes, just above 16,777,216.
    const std::string zeros = "[" + repeated("0,", 250'000) + "0]";
    // About 450 KB, close to the length of the refused answers, yet accepted: what counts is the
    // memory the values need, not the length of the text alone.
    const std::string events =
        "[" + repeated(R"({"id":"a","created_at":1,"tags":[["p","b"]]},)", 10'000) + "1]";
    const std::string over = "relay answer too large: ";
    const std::string limit = " would take more than 16777216 bytes in memory";

    using Reader = std::function<std::optional<std::string>(std::string_view)>;
    // The readers return different types, so each is wrapped to give its error text, or nullopt on
    // success, and one table can drive them all.
    const Reader kept = [](std::string_view answer) -> std::optional<std::string> {
        auto read = korvel::answer_events(answer);
        if (read) return std::nullopt;
        return read.error().text();
    };
    const Reader printed = [](std::string_view answer) -> std::optional<std::string> {
        auto read = korvel::answer_texts(answer, korvel::EventForm::Full);
        if (read) return std::nullopt;
        return read.error().text();
    };
    const Reader strict = [](std::string_view answer) -> std::optional<std::string> {
        auto read = korvel::parse_events(answer);
        if (read) return std::nullopt;
        return read.error().text();
    };
    // This reader's error is already a plain string without the "relay answer too large: " prefix,
    // as its row in the table shows.
    const Reader array = [](std::string_view answer) -> std::optional<std::string> {
        auto read = korvel::read_event_array(answer);
        if (read) return std::nullopt;
        return read.error();
    };
    struct Case {
        const char* name;
        const Reader& read;
        const std::string& answer;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"one event of empty tags, kept", kept, empty_tags, over + "an element" + limit},
        {"one event of empty tags, printed", printed, empty_tags, over + "an element" + limit},
        {"one event of empty tags, strict", strict, empty_tags, over + "an element" + limit},
        {"empty objects, kept", kept, empty_objects, over + "the elements" + limit},
        {"empty objects, as an array", array, empty_objects, std::string("the elements") + limit},
        {"zeros, printed", printed, zeros, over + "the printed events" + limit},
        {"ordinary events, kept", kept, events, std::nullopt},
        {"ordinary events, printed", printed, events, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.answer), c.error) << c.name;
}

// Answers read whole (write answers, one-object answers) are held to the
// same bound before their tree is built.
TEST(AnswerBudget, WholeAnswersAreCountedBeforeTheyAreBuilt) {
    auto repeated = [](std::string_view unit, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += unit;
        return text;
    };
    const std::string empty_tags =
        R"({"accepted":true,"tags":[)" + repeated("[],", 300'000) + "[]]}";
    // The bound is 16 MiB plus the length of the text. The 900,029 bytes of `empty_tags` thus give
    // 17,677,245.
    const std::string limit = "the value would take more than " +
                              std::to_string(16777216 + empty_tags.size()) + " bytes in memory";
    // Longer than 16 MiB by itself, and still accepted because the bound grows with the text.
    const std::string long_text =
        R"({"accepted":true,"message":")" + repeated("x", 20'000'000) + "\"}";
    // The same shape as the refused answer with a fifth of its arrays, which keeps the tree under
    // the bound.
    const std::string small = R"({"accepted":true,"tags":[)" + repeated("[],", 60'000) + "[]]}";

    auto dense = nostr::parse_json(empty_tags);
    ASSERT_FALSE(dense);
    EXPECT_EQ(dense.error(), limit);
    auto verdict = korvel::read_write_verdict(empty_tags);
    ASSERT_FALSE(verdict);
    EXPECT_TRUE(verdict.error().text().starts_with("relay response is not JSON: " + limit));
    // A long text takes about its own size: within the bound.
    EXPECT_TRUE(nostr::parse_json(long_text));
    // Small texts are never refused, however dense.
    EXPECT_TRUE(nostr::parse_json(small));
}

// The newest event kept alone is the one a stable sort newest first puts
// first: among equal times, the first offered.
TEST(NewestEvent, KeepsTheFirstOfTheNewest) {
    auto event = [](const char* id, std::uint64_t created_at) {
        nostr::Event made;
        made.id = id;
        made.created_at = created_at;
        return made;
    };
    struct Case {
        std::vector<std::pair<const char*, std::uint64_t>> offered;
        std::optional<std::string> newest;
    };
    // In the third row `c` ties with `b` and loses, and `d` is older. The last row shows that time
    // 0 is a real time: an event must be kept even though it is not newer than zero.
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"a", 1}}, "a"},
        {{{"a", 1}, {"b", 3}, {"c", 3}, {"d", 2}}, "b"},
        {{{"a", 5}, {"b", 5}}, "a"},
        {{{"a", 0}, {"b", 0}}, "a"},
    };
    for (const auto& c : cases) {
        korvel::NewestEvent newest;
        for (const auto& [id, at] : c.offered) newest.offer(event(id, at));
        // take() is called on an rvalue and gives the event up, so the picker is finished after
        // this line.
        auto kept = std::move(newest).take();
        EXPECT_EQ(kept ? std::optional<std::string>(kept->id) : std::nullopt, c.newest);
    }
}

}  // namespace
