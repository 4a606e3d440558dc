/*
 * Checks the emoji code on small hand-written inputs and on two large generated ones. Sets of
 * emoji tags go through PaletteUnion to one palette document. An import document is parsed to
 * entries, merged into the own set, built into tags and signed. Results are mostly compared as
 * whole JSON documents, so a wrong order, a lost entry or a surplus field all show up. The tests
 * share no state beyond the two helpers that build a set event and its palette.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/commands/emoji/palette.h"
#include "client/answer.h"
#include "nostr/event.h"
#include "nostr/json.h"
#include "sdk/message_reaction.h"

namespace korvel::cli::emoji {
namespace {

using nlohmann::json;

// Builds the JSON of one set event. A null time leaves the created_at key out altogether, which is
// how a test asks for an event without a time.
json set_event(json created_at, json tags) {
    json event = {{"kind", 30030}, {"tags", std::move(tags)}};
    if (!created_at.is_null()) event["created_at"] = std::move(created_at);
    return event;
}

// The palette of the sets, each read where it lies in the answer.
std::string palette_of(const std::vector<json>& events) {
    // The text stays in a local for the whole function because the sets are read in place from it,
    // not from copies.
    const std::string answer = json(events).dump();
    PaletteUnion palette;
    // The check result is used without a test because the text was dumped from valid JSON a line
    // earlier.
    each_event(*nostr::check_json(answer),
               [&palette](nostr::JsonValue set) { palette.add_set(set); });
    std::string document;
    // The writer hands out the document in pieces, so the sink has to append each one and not
    // assign it.
    palette.write_document([&document](std::string_view piece) { document += piece; });
    return document;
}

// A tag counts when its name is exactly "emoji" and a string shortcode and a string URL follow. So
// "a" and "d" stay, and the extra fourth item of "d" is ignored. "b" has no URL, "c" has a number
// for one, "EMOJI" differs in case, and the bare string is no tag at all.
TEST(EmojiTags, OnlyWellFormedEmojiTagsCount) {
    const json event = set_event(1, json::array({
                                        {"d", "korvel:custom-emoji"},
                                        {"emoji", "a", "https://a"},
                                        {"emoji", "b"},
                                        {"emoji", "c", 3},
                                        {"emoji", "d", "https://d", "extra"},
                                        {"EMOJI", "e", "https://e"},
                                        "emoji",
                                    }));
    EXPECT_EQ(
        palette_of({event}),
        R"({"emojis":[{"shortcode":"a","url":"https://a"},{"shortcode":"d","url":"https://d"}]})");
    // Tags that are not an array give an empty palette and no failure.
    EXPECT_EQ(palette_of({json{{"tags", "x"}}}), R"({"emojis":[]})");
}

TEST(EmojiPalette, NewestWinsThenSmallerUrlWhateverTheOrder) {
    const std::vector<json> events = {
        set_event(10,
                  json::array({{"emoji", "wave", "https://old"}, {"emoji", "Wave", "https://W"}})),
        set_event(20, json::array({{"emoji", "wave", "https://new"},
                                   {"emoji", "tie", "https://b"},
                                   {"emoji", "tie", "https://a"}})),
        set_event(20, json::array({{"emoji", "tie", "https://ab"}})),
        // Missing, fractional and too large times all count as 0.
        set_event(nullptr,
                  json::array({{"emoji", "zero", "https://z"}, {"emoji", "tie", "https://0"}})),
        set_event(1.5, json::array({{"emoji", "zero", "https://y"}})),
        set_event(json(18446744073709551615ull),
                  json::array({{"emoji", "zero", "https://w"}, {"emoji", "zero", "https://x"}})),
    };
    // 720 orders of six events.
    const std::string expected =
        R"({"emojis":[{"shortcode":"Wave","url":"https://W"},{"shortcode":"tie","url":"https://a"},)"
        R"({"shortcode":"wave","url":"https://new"},{"shortcode":"zero","url":"https://w"}]})";
    std::vector<json> order = events;
    // next_permutation stops when it wraps round to the sorted order, so the loop reaches all the
    // orders only if it starts there.
    std::sort(order.begin(), order.end());
    do {
        EXPECT_EQ(palette_of(order), expected);
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(palette_of({}), R"({"emojis":[]})");
}

// Sorting an own set drops nothing: both "b" entries stay, ordered by URL. "B" comes before "a"
// because the comparison goes by bytes, not by letter.
TEST(EmojiExport, OwnSetSortedByShortcodeThenUrl) {
    auto sorted = sorted_by_shortcode(
        {{"b", "https://2"}, {"a", "https://9"}, {"b", "https://1"}, {"B", "https://0"}});
    EXPECT_EQ(
        emoji_document(sorted),
        R"({"emojis":[{"shortcode":"B","url":"https://0"},{"shortcode":"a","url":"https://9"},)"
        R"({"shortcode":"b","url":"https://1"},{"shortcode":"b","url":"https://2"}]})");
}

// Shortcodes are trimmed, freed of their colons and put in lower case before they are compared, so
// " :Wave: " and "wave" are the same and the first one, with u1, is kept. URLs are taken as they
// are, and unknown members are ignored.
TEST(EmojiImport, DocumentIsNormalisedAndDeduplicated) {
    auto entries = parse_emoji_document(
        R"({"other":1,"emojis":[{"shortcode":" :Wave: ","url":"u1","x":0},)"
        R"({"shortcode":"wave","url":"u2"},{"shortcode":"ok","url":"not a url"}]})");
    ASSERT_TRUE(entries);
    EXPECT_EQ(
        emoji_document(*entries),
        R"({"emojis":[{"shortcode":"wave","url":"u1"},{"shortcode":"ok","url":"not a url"}]})");

    struct Case {
        std::string text;
        std::string message;
    };
    // The index in a message counts from 0, and the first faulty element decides. In the last case
    // "a b" is reported for element 0 although element 1 has no URL. "::" is empty once its colons
    // are gone, hence the message about an empty shortcode.
    const Case cases[] = {
        {R"({"emojis":{}})", R"(input must be a JSON object with an "emojis" array)"},
        {R"([])", R"(input must be a JSON object with an "emojis" array)"},
        {R"({"emojis":[{"shortcode":"a","url":"u"},{"shortcode":"b"}]})",
         R"(emojis[1]: missing "url" field)"},
        {R"({"emojis":["a"]})", R"(emojis[0]: missing "shortcode" field)"},
        {R"({"emojis":[{"shortcode":5,"url":"u"}]})", R"(emojis[0]: missing "shortcode" field)"},
        {R"({"emojis":[{"shortcode":"::","url":"u"}]})",
         "emojis[0]: invalid shortcode: invalid input: emoji shortcode must not be empty"},
        {R"({"emojis":[{"shortcode":"a b","url":"u"},{"shortcode":"c"}]})",
         "emojis[0]: invalid shortcode: invalid input: emoji shortcode may only contain ASCII "
         "letters, digits, hyphens, and underscores"},
    };
    for (const auto& c : cases) {
        auto result = parse_emoji_document(c.text);
        // A fatal check, since the error may only be read when the parse has failed.
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().kind(), CliError::Kind::User);
        EXPECT_EQ(result.error().message(), c.message);
    }
    // Read as the document's tree would be: of repeated keys the last counts,
    // members beside and inside the elements are passed over, and a text
    // that is not JSON fails as such whatever its elements hold.
    const std::pair<std::string, std::string> read_as_a_tree[] = {
        {R"({"emojis":[{"shortcode":"a","url":"u"}],"other":[1,{"emojis":2}],"x":"y"})",
         R"({"emojis":[{"shortcode":"a","url":"u"}]})"},
        {R"({"emojis":5,"emojis":[{"shortcode":"a","url":"u"}]})",
         R"({"emojis":[{"shortcode":"a","url":"u"}]})"},
        {R"({"emojis":[{"shortcode":"b"}],"emojis":[{"shortcode":"c","url":"u"}]})",
         R"({"emojis":[{"shortcode":"c","url":"u"}]})"},
        {R"({"emojis":[{"shortcode":5,"shortcode":"a","url":"u","x":{"shortcode":5,"url":1}}]})",
         R"({"emojis":[{"shortcode":"a","url":"u"}]})"},
        {R"({"emojis":[{"shortcode":"a","url":"u"}],"emojis":{}})",
         R"(input must be a JSON object with an "emojis" array)"},
        {R"({"emojis":[{"shortcode":"a","shortcode":[],"url":"u"}]})",
         R"(emojis[0]: missing "shortcode" field)"},
        {R"({"emojis":[{"shortcode":"a","url":"u"},[{"shortcode":"b","url":"u"}]]})",
         R"(emojis[1]: missing "shortcode" field)"},
        {R"({"emojis":[{"shortcode":"a","url":"u"},{"url":"u","shortcode":"b","url":null}]})",
         R"(emojis[1]: missing "url" field)"},
    };
    for (const auto& [document, expected] : read_as_a_tree) {
        auto result = parse_emoji_document(document);
        // The expected text is either the written document or the error message, chosen by how the
        // parse ended. A fault in an earlier "emojis" array is forgotten when a later one replaces
        // it, and good entries are lost in the same way when the later value is an object.
        EXPECT_EQ(result ? emoji_document(*result) : result.error().message(), expected)
            << document;
    }
    // The first text lacks its closing brace and also an element's URL; the JSON error has to win
    // over the missing field. The second is complete but has text after its end.
    for (const char* broken : {R"({"emojis":[{"shortcode":"b"}])", R"({"emojis":[]} x)"}) {
        auto result = parse_emoji_document(broken);
        ASSERT_FALSE(result) << broken;
        EXPECT_TRUE(result.error().message().starts_with("invalid JSON: ")) << broken;
    }
    // Blank input is an error too and does not count as an empty document.
    auto spaces = parse_emoji_document("   ");
    ASSERT_FALSE(spaces);
    EXPECT_TRUE(spaces.error().message().starts_with("invalid JSON: "));
}

// Near the 10,000,000-byte input bound: its tree would take several times
// the text, which no reader may hold, so the entries are kept as it streams.
TEST(EmojiImport, ALargeDocumentIsReadWithoutItsTree) {
    std::string document = R"({"emojis":[)";
    // An element with a six-digit number takes 69 bytes with its comma, and the whole text comes
    // to about 9.09 million bytes, above the floor asserted below and under the input bound.
    constexpr int kCount = 135000;
    for (int i = 0; i < kCount; ++i) {
        if (i > 0) document += ',';
        document += R"({"shortcode":"e)" + std::to_string(i) +
                    R"(","url":"https://example.com/emoji/)" + std::to_string(i) + R"(.png"})";
    }
    document += "]}";
    ASSERT_GT(document.size(), 9'000'000u);
    auto entries = parse_emoji_document(document);
    ASSERT_TRUE(entries) << entries.error().message();
    ASSERT_EQ(entries->size(), std::size_t{kCount});
    // The last entry shows that the reader got to the end with its values in step.
    EXPECT_EQ(entries->back().shortcode, "e134999");
    EXPECT_EQ(entries->back().url, "https://example.com/emoji/134999.png");
}

// Own entries keep their place and spelling, and new ones follow in document order. The imported
// "b" is dropped because the own set has it, while "wave" is added beside "Wave": the merge
// compares shortcodes exactly.
TEST(EmojiImport, MergeKeepsTheOwnSetFirst) {
    auto merged = merge_into_own({{"b", "own-b"}, {"Wave", "own-W"}},
                                 {{"wave", "new-w"}, {"b", "new-b"}, {"a", "new-a"}});
    EXPECT_EQ(emoji_document(merged),
              R"({"emojis":[{"shortcode":"b","url":"own-b"},{"shortcode":"Wave","url":"own-W"},)"
              R"({"shortcode":"wave","url":"new-w"},{"shortcode":"a","url":"new-a"}]})");
}

// A document imported into an own set goes out as the event the same tags
// held as lists give: the same id, and the same wire form (the request
// body), which for lists comes from the JSON writer.
TEST(EmojiImport, ThePublishedSetIsTheEventOfItsTagsAsLists) {
    // URL endings that test the escaping: nothing, a backslash and a quote, characters of two,
    // three and four UTF-8 bytes, control characters, and marks that some writers escape and
    // others don't.
    const std::string odd[] = {"", "\\\"", "\u00e9\u65e5\U0001F600", "\x01\x1f", "<&>/"};
    std::string document = R"({"emojis":[)";
    for (int i = 0; i < 4000; ++i) {
        if (i > 0) document += ',';
        const std::string url = "https://e/" + std::to_string(i) + odd[i % 5];
        // 4000 elements share 3500 shortcodes, so the last 500 repeat earlier ones and are
        // dropped. The capital and the colons make the parser normalise each of them.
        document += json{{"shortcode", ":E" + std::to_string(i % 3500) + ":"}, {"url", url}}.dump();
    }
    document += "]}";
    auto imported = parse_emoji_document(document);
    ASSERT_TRUE(imported) << imported.error().message();
    const std::vector<EmojiEntry> own = {{"e7", "https://own/7"}, {"Mine", "https://own/m"}};
    const OwnSet set = merge_into_own(own, std::move(*imported));
    // The own "e7" displaces the imported one and "Mine" is new, so the total is one more than the
    // imported shortcodes.
    ASSERT_EQ(set.size(), 3500u + 1);

    // The reference form: the "d" tag first, then one tag per entry in the order of the set. Entry
    // i of the set is therefore lists[i + 1].
    nostr::Tags lists = {{"d", "korvel:custom-emoji"}};
    for (std::size_t i = 0; i < set.size(); ++i) {
        auto shortcode = sdk::normalize_custom_emoji_shortcode(set[i].shortcode).value();
        lists.push_back({"emoji", shortcode, std::string(set[i].url)});
    }
    EXPECT_EQ(lists[1], (nostr::Tag{"emoji", "e7", "https://own/7"}));
    EXPECT_EQ(lists[3], (nostr::Tag{"emoji", "e0", "https://e/0"}));
    // The builder fetches the entries by index through the callback, so the set has to stay alive
    // during the call.
    auto built = sdk::build_custom_emoji_set(set.size(), [&set](std::size_t i) { return set[i]; });
    ASSERT_TRUE(built) << built.error().text();

    const auto keys = nostr::Keys::generate();
    auto text_form = nostr::sign_event(keys, 1'700'000'000, built->kind, built->tags,
                                       std::move(built->tag_text), built->content)
                         .value();
    auto list_form = text_form;
    list_form.tags = lists;
    list_form.tag_text = {};
    // The id and signature come from the text form, while the tags are now the lists. Verification
    // can pass only if both forms give the same id.
    EXPECT_TRUE(nostr::verify_event(list_form));
    EXPECT_EQ(nostr::to_json(text_form), nostr::json_compact(nostr::to_json_value(list_form)));
}

// The own set read back from a relay holds shortcodes of any length, and
// export sorts them as the list form does.
TEST(EmojiOwnSet, HeldCompactlyWhateverTheShortcodeLength) {
    std::vector<EmojiEntry> list;
    for (const std::size_t length : {0, 1, 127, 128, 255, 256, 16383, 16384, 70000})
        list.push_back({std::string(length, static_cast<char>('a' + length % 26)),
                        "https://" + std::to_string(length)});
    list.push_back({"b", "https://2"});
    list.push_back({"b", "https://1"});
    const ImportedEmoji held(list);
    ASSERT_EQ(held.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(held[i].shortcode, list[i].shortcode);
        EXPECT_EQ(held[i].url, list[i].url);
    }
    std::string sorted;
    // The sorted writer works straight from the compact form and must give the same bytes as
    // sorting the plain list.
    write_sorted_document(held, [&sorted](std::string_view piece) { sorted += piece; });
    EXPECT_EQ(sorted, emoji_document(sorted_by_shortcode(list)));
}

}  // namespace
}  // namespace korvel::cli::emoji
