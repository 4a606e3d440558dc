// A signed event read from its text takes what a tree of it would give:
// the same shapes accepted and refused, the same fields, the same id and
// signature check, with the tags held as their canonical text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/head_update.h"
#include "client/signed_event_text.h"
#include "nostr/event.h"

namespace korvel {
namespace {

using nlohmann::json;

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

TEST(SignedEventText, ReadsAsTheTreeDoes) {
    const std::string good = signed_text();
    const std::string body = good.substr(1);
    const std::vector<std::string> cases = {
        good,
        // Escapes the relay may choose differently: the same texts.
        with(good, "https://b", "https:\\/\\/b"),
        with(with(good, "\\n", "\\u000a"), "\"a\"", "\"\\u0061\""),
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
        with(good, "1700000000", "1.7e9"),
        with(good, "30030", "70000"),
        with(good, "30030", "\"30030\""),
        with(good, "\"content\"", "\"contents\""),
        with(good, "\"sig\":\"", "\"sig\":\"A"),
        // Shapes that read but do not verify.
        with(good, "https://b", "https://c"),
        with(good, "1700000000", "1700000001"),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 200));
        const auto expected = nostr::from_json(json::parse(text));
        const auto read = read_signed_event(text);
        ASSERT_EQ(read.has_value(), expected.has_value());
        if (!read) continue;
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
    EXPECT_TRUE(nostr::verify_event(read_signed_event(cases[2]).value()));
}

TEST(SignedEventText, IsPickedAsTheHeadByItsTagText) {
    const cli::HeadKey key{30030, kKeys.public_key_hex(), "korvel:custom-emoji"};
    const cli::HeadKey other{30030, kKeys.public_key_hex(), "other"};
    for (const auto& [head_key, picked] : {std::pair{key, true}, std::pair{other, false}}) {
        cli::HeadPicker picker(head_key);
        picker.offer(read_signed_event(signed_text()).value());
        EXPECT_EQ(std::move(picker).head().has_value(), picked) << head_key.d;
    }
}

}  // namespace
}  // namespace korvel
