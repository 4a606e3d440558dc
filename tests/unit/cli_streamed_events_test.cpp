// Events printed from where they lie in their answer against the way they
// were printed from one tree of the whole answer: the same bytes for every
// answer, and the same verdicts for the paged reads. Elements that are no
// objects are no events.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/event_output.h"
#include "client/answer.h"
#include "nostr/json.h"
#include "nostr/utf8.h"

namespace korvel::cli {
namespace {

using nlohmann::json;

// The whole-tree path, kept as it was: the answer made valid UTF-8 by a
// copy, parsed whole, its events sorted by created_at looked up in each
// comparison, normalised into one tree and written at once.
namespace reference {

std::string text(const json& e, const char* key) {
    return e.is_object() && e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : "";
}

std::uint64_t count(const json& e, const char* key) {
    if (!e.is_object() || !e.contains(key)) return 0;
    const json& v = e[key];
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
    return 0;
}

// The events, or the error a paged read reports.
std::expected<std::vector<json>, std::string> events(std::string_view body) {
    auto value = nostr::parse_json(body);
    if (!value) return std::unexpected(value.error());
    if (!value->is_array())
        return std::unexpected(std::string("invalid type: ") + value->type_name() +
                               ", expected a sequence");
    return value->get<std::vector<json>>();
}

std::string printed(std::string_view raw, OutputFormat format, EventOrder order) {
    std::vector<json> list = events(nostr::lossy_utf8(raw)).value_or(std::vector<json>{});
    if (order != EventOrder::AsAnswered) {
        const bool newest = order == EventOrder::NewestFirst;
        std::stable_sort(list.begin(), list.end(), [newest](const json& a, const json& b) {
            return newest ? count(a, "created_at") > count(b, "created_at")
                          : count(a, "created_at") < count(b, "created_at");
        });
    }
    json out = json::array();
    for (auto& e : list) {
        if (!e.is_object()) continue;
        json tags = e.is_object() && e.contains("tags") ? e["tags"] : json::array();
        json n = {{"content", text(e, "content")},
                  {"created_at", count(e, "created_at")},
                  {"id", text(e, "id")}};
        if (format == OutputFormat::Json) {
            n["kind"] = count(e, "kind");
            n["pubkey"] = text(e, "pubkey");
            n["tags"] = tags;
        }
        out.push_back(n);
    }
    return nostr::json_compact(out) + "\n";
}

}  // namespace reference

// The path from the relay's raw body to the printed line, each event
// written from its text in turn.
std::string printed_in_turn(const std::string& raw, OutputFormat format, EventOrder order) {
    Output out = Output::capture();
    print_answer_events(raw, format, order, out);
    return out.out_text();
}

std::string nested_tags(std::size_t depth) {
    // The event object and the array around it count as two levels.
    return "[{\"id\":\"deep\",\"tags\":" + std::string(depth - 2, '[') +
           std::string(depth - 2, ']') + "}]";
}

const std::vector<std::string>& answers() {
    static const std::vector<std::string> cases = {
        // Repeated keys: the last one wins, at every level.
        R"([{"content":"a","id":"x","content":"b","created_at":2,"created_at":1,)"
        R"("tags":[1],"tags":[["t",{"k":1,"k":2}]]}])",
        // Missing and ill-typed members.
        R"([{},{"content":5,"created_at":"3","id":null,"kind":-1,"pubkey":["p"],"tags":"t"},)"
        R"({"content":{"a":1},"id":7,"kind":true,"tags":null,"sig":"s"}])",
        // created_at and kind: negative, huge, past 64 bits, floats, ties.
        R"([{"id":"a","created_at":5,"kind":9},{"id":"b","created_at":-5,"kind":-9},)"
        R"({"id":"c","created_at":18446744073709551615,"kind":18446744073709551615},)"
        R"({"id":"d","created_at":18446744073709551616,"kind":1e3},)"
        R"({"id":"e","created_at":2.0,"kind":2.5},{"id":"f","created_at":5},)"
        R"({"id":"g","created_at":-0},{"id":"h","created_at":0},{"id":"i","created_at":5}])",
        // Floats, nesting and every type inside tags.
        R"([{"created_at":1,"tags":[["x",1.5,1e300,-0.0,1E-7,0.1,100000000000000000000,)"
        R"({"b":[1,{"z":null,"a":true}],"a":2},[],{}],"y",3,null]}])",
        // Non-ASCII, escapes and escaped control characters.
        "[{\"content\":\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x91\x8D \\u00e9 \\ud83d\\ude00 \\u0000 "
        "\\u001f \\u007f \\\"\\\\\\/\\b\\f\\n\\r\\t\",\"id\":\"\\u0041\",\"tags\":[[\"\\u2028\"]]}]",
        // Invalid UTF-8 in strings: each maximal invalid part becomes U+FFFD.
        "[{\"content\":\"a\xFF"
        "b\xC3\",\"pubkey\":\"\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\","
        "\"tags\":[[\"\xE2\x82\"]]}]",
        // Invalid UTF-8 between tokens, and a raw control character in a string.
        "[\xFF]",
        "[{\"content\":\"a\x01\"}]",
        // Elements that are no objects.
        R"([1,"s",null,true,[1,{"id":"x"}],{"id":"y","created_at":1},-3,2.5])",
        // Empty arrays, whitespace, a byte order mark.
        "[]",
        " \n\t[ ] \r\n",
        "\xEF\xBB\xBF[{\"id\":\"bom\"}]",
        // Answers that are not arrays.
        R"({"id":"x","tags":[[1]]})",
        R"("text")",
        "3",
        "3.5",
        "-1",
        "null",
        "true",
        // Answers cut short or followed by more.
        R"([{"id":"a","created_at":1},{"id":"b")",
        "[",
        "",
        R"([{"id":"a"}]x)",
        R"([{"id":"a"}] [])",
        R"([{"id":"a"},])",
        R"([{"id":"a"} {"id":"b"}])",
        R"([{"id":"a","created_at":1e999}])",
        // Nesting at the limit, past it, past it after an error, past it in a string.
        nested_tags(512),
        nested_tags(513),
        "[{\"id\":\"a\"}," + std::string(600, '[') + std::string(600, ']') + "]",
        "[1,,]" + std::string(600, '['),
        "[{\"content\":\"" + std::string(600, '[') + "\"}]",
        R"({"a":)" + std::string(520, '[') + std::string(520, ']') + "}",
    };
    return cases;
}

TEST(StreamedEvents, PrintTheSameBytesAsTheWholeTree) {
    const OutputFormat formats[] = {OutputFormat::Json, OutputFormat::Compact};
    const EventOrder orders[] = {EventOrder::AsAnswered, EventOrder::OldestFirst,
                                 EventOrder::NewestFirst};
    for (const auto& raw : answers()) {
        for (auto format : formats) {
            for (auto order : orders) {
                EXPECT_EQ(printed_in_turn(raw, format, order),
                          reference::printed(raw, format, order))
                    << "answer: " << raw.substr(0, 200) << " format " << static_cast<int>(format)
                    << " order " << static_cast<int>(order);
            }
        }
    }
    // Not vacuous: the last repeated key is the one printed.
    EXPECT_EQ(printed_in_turn(answers()[0], OutputFormat::Compact, EventOrder::AsAnswered),
              "[{\"content\":\"b\",\"created_at\":1,\"id\":\"x\"}]\n");
}

TEST(StreamedEvents, PagedReadsSeeTheSameVerdicts) {
    for (const auto& raw : answers()) {
        const auto expected = reference::events(nostr::lossy_utf8(raw));
        auto page = CheckedAnswer::check(raw);
        EXPECT_EQ(page && page->root().is_array(), expected.has_value()) << raw.substr(0, 200);
        if (page && expected) {
            std::size_t events = 0;
            each_event(page->root(), [&events](nostr::JsonValue) { ++events; });
            EXPECT_EQ(events, std::ranges::count_if(*expected,
                                                    [](const json& e) { return e.is_object(); }));
        }
    }
    EXPECT_EQ(CheckedAnswer::check(nested_tags(513)).error(), "nesting exceeds 512 levels");
    // The walk passes over string text: a quote after an even run of
    // backslashes ends the string, after an odd run it is text.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    EXPECT_EQ(CheckedAnswer::check(R"([{"content":"a\\"},)" + deep + "]").error(),
              "nesting exceeds 512 levels");
    auto escaped = CheckedAnswer::check(R"([{"content":"a\\\")" + deep + R"(\\"}])");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(read_event_fields(first_event(escaped->root())).content.string(),
              "a\\\"" + deep + "\\");
}

}  // namespace
}  // namespace korvel::cli
