/*
 * Checks the readers that turn JSON text into contacts and tags, and the test for supported list
 * kinds. Good input is compared value by value, and bad input must give an error that says what is
 * wrong, with entries and tags numbered from 0. Where the message comes from the JSON library,
 * just its beginning is matched, so the library's own wording may vary.
 */
#include <gtest/gtest.h>

#include "cli/commands/social/social_json.h"

namespace korvel::cli::social {
namespace {

const std::string kKey(64, 'a');

TEST(ContactsJson, ReadsEntriesInOrder) {
    // The repeated `extra` shows that a name the reader does not know may occur twice, unlike
    // `pubkey` or `petname`. In the last entry `pubkey` comes second, so the order of fields is
    // free.
    auto contacts = parse_contacts_json(
        R"([{"pubkey":"k1","relay_url":"wss://r","petname":"bob","extra":1,"extra":2},)"
        R"({"pubkey":"k2","relay_url":null},{"petname":null,"pubkey":"k3"}])");
    ASSERT_TRUE(contacts) << contacts.error().message();
    ASSERT_EQ(contacts->size(), 3u);
    EXPECT_EQ((*contacts)[0].pubkey, "k1");
    EXPECT_EQ((*contacts)[0].relay_url, "wss://r");
    EXPECT_EQ((*contacts)[0].petname, "bob");
    EXPECT_EQ((*contacts)[1].relay_url, std::nullopt);
    EXPECT_EQ((*contacts)[2].petname, std::nullopt);
    EXPECT_TRUE(parse_contacts_json("[]")->empty());
}

TEST(ContactsJson, RefusesWithTheReadersDescription) {
    struct Case {
        std::string text;
        std::string description;  // after "invalid contacts JSON: "; "" = any parser text
    };
    // Duplicates are counted per entry and at its own level: in the third case the `pubkey` nested
    // under `n` is ignored, and the second `pubkey` of entry 1 is caught though `x` stands between
    // the two.
    const Case cases[] = {
        {R"([{"pubkey":"a","pubkey":"b"}])", "entry 0: duplicate field `pubkey`"},
        {R"([{"pubkey":"a"},{"pubkey":"b","petname":"x","petname":"y"}])",
         "entry 1: duplicate field `petname`"},
        {R"([{"pubkey":"a","n":[1,{"pubkey":1},[]],"m":{}},{"pubkey":"b","x":7,"pubkey":"c"}])",
         "entry 1: duplicate field `pubkey`"},
        {R"([{"pubkey":"a","n":{"pubkey":1,"pubkey":2}}])", ""},
        {R"([{"relay_url":"r"}])", "entry 0: missing field `pubkey`"},
        {R"([{"pubkey":null}])", "entry 0: invalid type for `pubkey`: null, expected a string"},
        {R"([{"pubkey":"a","relay_url":5}])",
         "entry 0: invalid type for `relay_url`: number, expected a string or null"},
        {R"([{"pubkey":"a","petname":[]}])",
         "entry 0: invalid type for `petname`: array, expected a string or null"},
        {R"(["a"])", "entry 0: invalid type: string, expected a contact object"},
        {R"({"pubkey":"a"})", "invalid type: object, expected a sequence"},
        {R"([{"pubkey":"a"})", "[json.exception.parse_error"},
    };
    // Nesting is bounded before the text is parsed.
    const std::string deep = "[" + std::string(600, '[') + std::string(600, ']') + "]";
    // The brackets balance at 601 levels, so depth alone is the reason for the refusal.
    EXPECT_EQ(parse_contacts_json(deep).error().message(),
              "invalid contacts JSON: nesting exceeds 512 levels");
    for (const auto& c : cases) {
        auto result = parse_contacts_json(c.text);
        // An empty description marks an input that must be accepted.
        if (c.description.empty()) {
            // Keys of nested values are not the entry's own.
            EXPECT_TRUE(result) << c.text;
            continue;
        }
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().kind(), CliError::Kind::User);
        EXPECT_TRUE(result.error().message().starts_with("invalid contacts JSON: " + c.description))
            << result.error().message();
    }
}

TEST(TagsJson, ArraysOfStringsBecomeTags) {
    auto tags = parse_tags_json(R"([["p","x"],["d"],["t","a","b"]])");
    ASSERT_TRUE(tags);
    EXPECT_EQ(*tags, (nostr::Tags{{"p", "x"}, {"d"}, {"t", "a", "b"}}));
    EXPECT_TRUE(has_d_tag(*tags));
    // A `d` tag is known by its first element, in lower case: here `d` is the value of a `p` tag,
    // and `D` is another name.
    EXPECT_FALSE(has_d_tag(nostr::Tags{{"p", "d"}, {"D", "x"}}));
    EXPECT_TRUE(parse_tags_json("[]")->empty());

    struct Case {
        std::string text;
        std::string message;
    };
    // In the second case tag 0 is empty and tag 1 holds a number, and it is the number that is
    // reported: a wrong type later in the list comes before the refusal of an empty tag.
    const Case cases[] = {
        {R"([["p"],[]])", "invalid tag []: Empty tag"},
        {R"([[],["p",1]])", "invalid tags JSON: tag 1: invalid type: number, expected a string"},
        {R"([["p"],"d"])", "invalid tags JSON: tag 1: invalid type: string, expected a sequence"},
        {R"({"d":1})", "invalid tags JSON: invalid type: object, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto result = parse_tags_json(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().kind(), CliError::Kind::User);
        EXPECT_EQ(result.error().message(), c.message);
    }
    EXPECT_TRUE(parse_tags_json("[").error().message().starts_with("invalid tags JSON: [json."));
}

TEST(SocialListKinds, OnlyTheSixListKinds) {
    for (std::uint32_t kind : {10000u, 10001u, 10002u, 10003u, 30000u, 30003u}) {
        EXPECT_TRUE(validate_social_list_kind(kind)) << kind;
    }
    // Neighbours of the accepted kinds are refused, and so are values beyond 16 bits. The message
    // must quote the full number: cut to 16 bits, 65536 would show as 0.
    for (std::uint32_t kind : {0u, 1u, 9999u, 10004u, 30001u, 30002u, 65536u, 4294967295u}) {
        auto result = validate_social_list_kind(kind);
        ASSERT_FALSE(result) << kind;
        EXPECT_EQ(result.error().message(),
                  "unsupported social list kind " + std::to_string(kind) +
                      "; supported kinds: 10000, 10001, 10002, 10003, 30000, 30003");
    }
    EXPECT_TRUE(is_parameterized_list_kind(30000));
    EXPECT_TRUE(is_parameterized_list_kind(30003));
    EXPECT_FALSE(is_parameterized_list_kind(10000));
}

}  // namespace
}  // namespace korvel::cli::social
