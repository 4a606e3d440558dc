// The walker of outside JSON against a tree of the same text (nlohmann's,
// after the same UTF-8 replacement): the same verdict, the same members,
// the same text written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nostr/json_walk.h"
#include "nostr/utf8.h"

namespace {

using nostr::JsonValue;

std::string written(JsonValue value) {
    std::string text;
    nostr::JsonWriter out(nostr::drain_into_string, &text);
    nostr::write_json(value, out);
    out.flush();
    return text;
}

// What a tree makes of the text: its compact form, or nothing.
std::optional<std::string> tree_text(const std::string& text) {
    try {
        return nlohmann::json::parse(nostr::lossy_utf8(text))
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

TEST(JsonWalk, ReadsAndWritesWhatATreeOfTheTextHolds) {
    const std::vector<std::string> texts = {
        // Members ordered by name, the last of a repeated (or escaped) name kept.
        R"({"b":1,"a":{"z":[1,{"y":2,"y":3}],"a":"\u00e9\/"},"b":2})",
        R"({"tags":[["a"]],"t\u0061gs":[["b"]]})",
        R"({"\u0000":1,"":2,"\u001f":3})",
        // Numbers as the tree holds them.
        "[0,-0,1,-1,1.5,-1.5e3,1E2,0.0,-0.0,1e-400,-1e-400,1e-310,5e-324,1e16,1e15,0.1,1e-7]",
        "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
        "[123456789012345678901234567890,1.7976931348623157e308]",
        // Escapes decoded and written anew: short ones stay, \/ and \u go.
        R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u20ac\ud83d\ude00","\u0000\u001F\u007f","\u0022\u005c"])",
        // Invalid UTF-8 in strings and names reads as U+FFFD.
        "[\"\xff\xfe\",\"\xe2\x82\",\"\xed\xa0\x80\",\"a\xc3\",\"\xf0\x9f\x98\x80\"]",
        "{\"\xff\":1,\"\xfe\":2}",
        // White space, a byte order mark, a NUL byte that ends the text.
        " \t\r\n[ 1 , { \"a\" : [ ] } ] \n",
        "\xEF\xBB\xBF[1]",
        std::string("[1]\0 more", 9),
        // Refused alike.
        "",
        "[",
        "[1,]",
        "{\"a\":1,}",
        "[01]",
        "[1.]",
        "[1e]",
        "[-]",
        "[tru]",
        "[nul]",
        "{\"a\" 1}",
        "[1] x",
        "[\"\\x\"]",
        "[\"\\u12\"]",
        "[\"\\ud800\"]",
        "[\"\\udc00\"]",
        "[\"\\ud800\\u0041\"]",
        "[\"a\nb\"]",
        "[1e400]",
        "[\xff]",
        "{1:2}",
        "\"abc",
        std::string(512, '[') + std::string(512, ']'),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto value = nostr::check_json(text);
        const auto tree = tree_text(text);
        ASSERT_EQ(value.has_value(), tree.has_value()) << (value ? "" : value.error());
        if (tree) {
            EXPECT_EQ(written(*value), *tree);
        }
    }
}

TEST(JsonWalk, NamesWhatIsWrongAndWhere) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A tree would read any depth; the walker stops past 512 levels.
        {std::string(513, '[') + std::string(513, ']'), "nesting exceeds 512 levels"},
        {"no", "invalid literal at line 1, column 1"},
        {"[1,\n  ]", "expected a value at line 2, column 3"},
        {"[1 2]", "expected ',' or ']' at line 1, column 4"},
        {"{\"a\":1", "unexpected end of input at line 1, column 7"},
        {"[\"a\x01\"]", "control character in a string at line 1, column 4"},
        {"[1] [2]", "unexpected text after the value at line 1, column 5"},
    };
    for (const auto& [text, error] : cases) {
        auto value = nostr::check_json(text);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error(), error);
    }
}

TEST(JsonWalk, HandsOutMembersAndElementsWhereTheyLie) {
    const std::string text =
        R"([{"id":"a","created_\u0061t":5,"created_at":7,"content":"x\ny","kind":-0},1,)"
        R"({"content":"caf\u00e9","created_at":1.0}])";
    auto root = nostr::check_json(text);
    ASSERT_TRUE(root);
    std::vector<std::string> seen;
    root->each_element([&](JsonValue element) {
        if (!element.is_object()) {
            seen.push_back("not an object: " + std::string(element.text()));
            return;
        }
        std::string scratch;
        const auto created_at = element.member("created_at").as_unsigned();
        seen.push_back(std::string(element.member("content").string(scratch)) + " " +
                       (created_at ? std::to_string(*created_at) : "none"));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"x\ny 7", "not an object: 1", "caf\u00e9 none"}));
    // "-0" is an integer, not an unsigned one; a string is compared decoded.
    JsonValue first;
    root->each_element([&](JsonValue element) {
        first = element;
        return false;
    });
    EXPECT_EQ(first.member("kind").as_unsigned(), std::nullopt);
    EXPECT_EQ(first.member("kind").as_signed(), 0);
    EXPECT_TRUE(first.member("content").string_equals("x\ny"));
    EXPECT_FALSE(first.member("missing").present());
}

TEST(JsonWalk, WritesTextsAsJsonStrings) {
    const std::string text = "a\"b\\c\x01\x7f\xff\xc3\xa9\n";
    std::string out;
    nostr::JsonWriter writer(nostr::drain_into_string, &out);
    nostr::write_json_string(text, writer);
    writer.flush();
    EXPECT_EQ(out, nlohmann::json(nostr::lossy_utf8(text)).dump());
}

}  // namespace

// A string's end is found a block at a time: escapes at every place in and
// across a block, runs of backslashes, and strings cut short all end where
// a byte-by-byte reading ends them.
TEST(JsonWalk, FindsAStringsEndWhereverItsEscapesFall) {
    const auto byte_by_byte = [](const char* p, const char* end) {
        while (p < end) {
            if (*p == '"') return p + 1;
            p += *p == '\\' ? 2 : 1;
        }
        return end;
    };
    const std::string escapes[] = {"\\\"", "\\\\", "\\n", "\\u0041", "\\\\\\\"", "\\"};
    for (const std::string& escape : escapes) {
        for (std::size_t before = 0; before < 40; ++before) {
            for (std::size_t after = 0; after < 20; after += 3) {
                for (const bool closed : {true, false}) {
                    const std::string text = std::string(before, 'a') + escape +
                                             std::string(after, '\\') + std::string(after, 'b') +
                                             (closed ? "\"x" : "");
                    const char* begin = text.data();
                    const char* end = begin + text.size();
                    EXPECT_EQ(nostr::json_scan::string_end(begin, end) - begin,
                              byte_by_byte(begin, end) - begin)
                        << '"' << text << '"';
                }
            }
        }
    }
}
