// The readers of relay answers take what a tree of the same answer holds:
// an event's members (the last of a repeated name), its tags, a whole
// NIP-01 event with the same shapes accepted and refused and the same id
// and signature; an element that is no object is no event.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/head_update.h"
#include "client/answer.h"
#include "nostr/event.h"

namespace korvel {
namespace {

using nlohmann::json;

nostr::JsonValue value_of(std::string_view text) {
    auto value = nostr::check_json(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : nostr::JsonValue();
}

TEST(EventFields, ReadTopLevelMembersOnlyAsATreeDoes) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> created_at;
        std::optional<std::uint64_t> kind;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {R"({"id":"i","pubkey":"p","created_at":5,"kind":1})", 5, 1, "i"},
        {R"({"created_at":-3,"kind":1.5,"id":7,"pubkey":null})", std::nullopt, std::nullopt,
         std::nullopt},
        {R"({"created_at":"7","kind":[1],"id":{"id":"x"}})", std::nullopt, std::nullopt,
         std::nullopt},
        {R"({"id":"a","i\u0064":"b","created_at":1,"created_at":{}})", std::nullopt, std::nullopt,
         "b"},
        {R"({"tags":[["id","x"]],"content":{"created_at":4,"id":"y"},"kind":18446744073709551615})",
         std::nullopt, 18446744073709551615u, std::nullopt},
        {R"({"created_at":-0})", 0, std::nullopt, std::nullopt},
        {R"({"created_at":2.0})", std::nullopt, std::nullopt, std::nullopt},
        {R"(["id","x"])", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const EventFields fields = read_event_fields(value_of(c.text));
        EXPECT_EQ(non_negative(fields.created_at), c.created_at);
        EXPECT_EQ(non_negative(fields.kind), c.kind);
        EXPECT_EQ(fields.id.string(), c.id);
    }
}

// Tags as a reader of trees sees them: only array tags of the top-level
// "tags" array (its last occurrence), each with its size and first four
// values.
TEST(EventTags, WalkTheTagsAsATreeHoldsThem) {
    const std::string event = R"({"content":{"tags":[["p","inner"]]},"tags":[
        "junk", [], [5,"x"], ["d"], ["d","later"], {"p":1}, ["t",["n"],"v"],
        ["p","a"], ["p","b","wss://r"], ["p","c","","admin"], ["p","\u0064","",""], ["p"],
        ["P","e"], ["p","f","","owner","extra",6,[7]], [null,"p"]]})";
    std::vector<std::string> seen;
    each_tag(read_event_fields(value_of(event)).tags, [&seen](const EventTag& tag) {
        std::string line = std::to_string(tag.size) + ":";
        for (std::size_t i = 0; i < EventTag::kValues; ++i)
            line += tag.has_string(i) ? *tag.string(i) + "," : std::string("-,");
        seen.push_back(line);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "0:-,-,-,-,", "2:-,x,-,-,", "1:d,-,-,-,", "2:d,later,-,-,", "3:t,-,v,-,",
                        "2:p,a,-,-,", "3:p,b,wss://r,-,", "4:p,c,,admin,", "4:p,d,,,", "1:p,-,-,-,",
                        "2:P,e,-,-,", "7:p,f,,owner,", "2:-,p,-,-,"}));
    EXPECT_EQ(first_tag_value(read_event_fields(value_of(event)).tags, "d"), "");
    // A repeated "tags" member, the second written with an escape: the
    // last one counts.
    EXPECT_EQ(
        first_tag_value(read_event_fields(value_of(R"({"tags":[["p","old"]],"content":)"
                                                   R"("\"tags\"","t\u0061gs":[["p","new"]]})"))
                            .tags,
                        "p"),
        "new");
}

TEST(FirstEvent, IsTheFirstObjectOfTheArray) {
    const std::pair<const char*, const char*> cases[] = {
        {"[]", ""},
        {R"({"id":"a"})", ""},
        {R"([{"id":"a"},{"id":"b"}])", R"({"id":"a"})"},
        {R"([5,"x",null,[{"id":"n"}],{"id":"b"}])", R"({"id":"b"})"},
        {"[1,2]", ""},
    };
    for (const auto& [answer, first] : cases)
        EXPECT_EQ(first_event(value_of(answer)).text(), first) << answer;
}

const nostr::Keys kKeys =
    nostr::Keys::parse("5769956c8b6a100832fe4e59a60af15a98d8d67748df087077eeff17161dfe68").value();

std::string signed_text() {
    nostr::Tags tags = {{"d", "korvel:custom-emoji"},
                        {"emoji", "a", "https://a/\"\\\n\t\x01\u00e9"},
                        {},
                        {"emoji", "b", "https://b", "extra"}};
    return nostr::to_json(nostr::sign_event(kKeys, 1700000000, 30030, tags, "c\u00e9").value());
}

// `text` with the first `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(ReadEvent, ReadsAsTheTreeDoes) {
    const std::string good = signed_text();
    const std::string body = good.substr(1);
    const std::vector<std::string> cases = {
        good,
        // Escapes the relay may choose differently: the same texts.
        with(good, "https://b", "https:\\/\\/b"),
        with(with(good, "\\n", "\\u000a"), "\"a\"", "\"\\u0061\""),
        with(good, "\"sig\"", "\"s\\u0069g\""),
        " { " + body,
        // A member named twice keeps its last value.
        R"({"tags":5,"id":"X",)" + body,
        with(good, "}", R"(,"tags":[["emoji","x","y"]]})"),
        with(good, "}", R"(,"kind":30030.0})"),
        with(good, "}", R"(,"content":null})"),
        // Members other than the event's are passed over.
        with(good, "}", R"(,"extra":[[["x"],{"tags":1}],{"id":2}]})"),
        // Shapes a tree refuses.
        with(good, "[\"emoji\",\"a\"", "[\"emoji\",1"),
        with(good, "[],", "[[]],"),
        with(good, "[],", "\"x\","),
        with(good, "[],", "{},"),
        with(good, "[],", "null,"),
        with(good, "1700000000", "-1"),
        with(good, "1700000000", "-0"),
        with(good, "1700000000", "1.7e9"),
        with(good, "30030", "70000"),
        with(good, "30030", "\"30030\""),
        with(good, "\"content\"", "\"contents\""),
        with(good, "\"sig\":\"", "\"sig\":\"A"),
        "[1]",
        // Shapes that read but do not verify.
        with(good, "https://b", "https://c"),
        with(good, "1700000000", "1700000001"),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 200));
        const auto expected = nostr::from_json(json::parse(text));
        const auto read = read_event(value_of(text));
        ASSERT_EQ(read.has_value(), expected.has_value());
        if (!read) {
            EXPECT_EQ(read.error(), expected.error().message);
            continue;
        }
        EXPECT_TRUE(read->tags.empty());
        EXPECT_EQ(read->tag_text.tags(), expected->tags);
        EXPECT_EQ(read->id, expected->id);
        EXPECT_EQ(read->pubkey, expected->pubkey);
        EXPECT_EQ(read->sig, expected->sig);
        EXPECT_EQ(read->created_at, expected->created_at);
        EXPECT_EQ(read->kind, expected->kind);
        EXPECT_EQ(read->content, expected->content);
        EXPECT_EQ(nostr::verify_event(*read).has_value(),
                  nostr::verify_event(*expected).has_value());
    }
    EXPECT_TRUE(nostr::verify_event(read_event(value_of(cases[2])).value()));
}

// The head is found by its tags where they lie, and verified.
TEST(ReadEvent, IsPickedAsTheHeadByItsTags) {
    const std::string answer = "[" + signed_text() + "]";
    const cli::HeadKey key{30030, kKeys.public_key_hex(), "korvel:custom-emoji"};
    const cli::HeadKey other{30030, kKeys.public_key_hex(), "other"};
    EXPECT_TRUE(cli::pick_head(value_of(answer), key));
    EXPECT_FALSE(cli::pick_head(value_of(answer), other));
    EXPECT_FALSE(cli::pick_head(value_of(with(answer, "https://b", "https://c")), key));
}

}  // namespace
}  // namespace korvel
