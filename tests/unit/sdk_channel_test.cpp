/*
 * Checks the builders that turn channel actions into unsigned events. Each test calls a builder
 * with a fixed channel id and compares the resulting kind, tags and content, or the error when the
 * input is refused. Tags are compared as whole lists, so their order is part of what is tested.
 * The cases also fix which problem is reported when an input has several, and how an absent value
 * differs from an empty one. The constants below are shared and never changed.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/channel.h"

namespace korvel::sdk {
namespace {

using nostr::Tags;

// Parsed from upper case on purpose: kH is the same id in lower case, so each expected h tag also
// proves that the id is written in lower case.
const Uuid kChannel = *Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
const std::string kH = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// The two keys differ only in case. Passing kUpperKey and expecting kKey shows that member keys
// are lowered before they reach a p tag.
const std::string kKey(64, 'a');
const std::string kUpperKey(64, 'A');

TEST(SdkChannel, SimpleBuildersCarryKindAndTags) {
    struct Case {
        const char* label;
        // The builders run while the table is being filled, so the results already exist when the
        // loop starts. The label is what identifies a failing row.
        BuildResult result;
        std::uint16_t kind;
        Tags tags;
        std::string content;
    };
    // Archive, unarchive, topic and purpose share kind 9002 and are told apart by their second tag
    // alone. An empty topic still writes its tag, and the purpose keeps its outer spaces. Without
    // a role, adding a member writes no role tag.
    const Case cases[] = {
        {"join", build_join(kChannel), 9021, {{"h", kH}}, ""},
        {"leave", build_leave(kChannel), 9022, {{"h", kH}}, ""},
        {"delete", build_delete_channel(kChannel), 9008, {{"h", kH}}, ""},
        {"archive", build_archive(kChannel), 9002, {{"h", kH}, {"archived", "true"}}, ""},
        {"unarchive", build_unarchive(kChannel), 9002, {{"h", kH}, {"archived", "false"}}, ""},
        {"topic", build_set_topic(kChannel, ""), 9002, {{"h", kH}, {"topic", ""}}, ""},
        {"purpose",
         build_set_purpose(kChannel, " Ship it \xE2\x9C\x85 "),
         9002,
         {{"h", kH}, {"purpose", " Ship it \xE2\x9C\x85 "}},
         ""},
        {"canvas", build_set_canvas(kChannel, "# Notes"), 40100, {{"h", kH}}, "# Notes"},
        {"add member",
         build_add_member(kChannel, kUpperKey, std::nullopt),
         9000,
         {{"h", kH}, {"p", kKey}},
         ""},
        {"add bot",
         build_add_member(kChannel, kKey, MemberRole::Bot),
         9000,
         {{"h", kH}, {"p", kKey}, {"role", "bot"}},
         ""},
        {"add owner",
         build_add_member(kChannel, kKey, MemberRole::Owner),
         9000,
         {{"h", kH}, {"p", kKey}, {"role", "owner"}},
         ""},
        {"remove member",
         build_remove_member(kChannel, kUpperKey),
         9001,
         {{"h", kH}, {"p", kKey}},
         ""},
        {"dm add", build_dm_add_member(kChannel, kUpperKey), 41011, {{"h", kH}, {"p", kKey}}, ""},
    };
    for (const auto& c : cases) {
        // This must stop the test on failure, because the lines below dereference the result. The
        // streamed error() is evaluated only when the assertion fails, so it is not called on a
        // success.
        ASSERT_TRUE(c.result) << c.label << ": " << c.result.error().text();
        EXPECT_EQ(c.result->kind, c.kind) << c.label;
        EXPECT_EQ(c.result->tags, c.tags) << c.label;
        EXPECT_EQ(c.result->content, c.content) << c.label;
        // These builders leave the time unset and do not ask for self-tagging.
        EXPECT_FALSE(c.result->created_at) << c.label;
        EXPECT_FALSE(c.result->allow_self_tag) << c.label;
    }
}

TEST(SdkChannel, CanvasHasNoSizeLimit) {
    // This is 5242880 bytes, 80 times the 65536 bytes at which other content is refused.
    const std::string big(5 * 1024 * 1024, 'x');
    auto event = build_set_canvas(kChannel, big);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->content, big);
}

TEST(SdkChannel, MemberKeysMustBe64HexDigits) {
    // One digit short, one too many, the right length with a letter that is not hex, the right
    // length with a trailing space, and empty. The space case shows that keys are not trimmed
    // first.
    const std::string bad[] = {std::string(63, 'a'), std::string(65, 'a'),
                               std::string(63, 'a') + "g", std::string(63, 'a') + " ", ""};
    for (const auto& key : bad) {
        auto add = build_add_member(kChannel, key, MemberRole::Admin);
        ASSERT_FALSE(add) << key;
        EXPECT_EQ(add.error().text(),
                  "invalid input: target_pubkey must be a 64-character hex pubkey");
        auto remove = build_remove_member(kChannel, key);
        ASSERT_FALSE(remove);
        EXPECT_EQ(remove.error().text(),
                  "invalid input: target_pubkey must be a 64-character hex pubkey");
        // This builder calls the value "pubkey" instead of "target_pubkey". detail() gives the
        // message without the "invalid input: " prefix that text() puts in front.
        auto dm = build_dm_add_member(kChannel, key);
        ASSERT_FALSE(dm);
        EXPECT_EQ(dm.error().kind(), SdkError::Kind::InvalidInput);
        EXPECT_EQ(dm.error().detail(), "pubkey must be a 64-character hex pubkey");
    }
}

TEST(SdkChannel, CreateWritesTagsInCreationOrder) {
    // An absent option leaves its tag out, so only the channel id and the cleaned name remain.
    auto minimal = build_create_channel(kChannel, "  #general  ", std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->kind, 9007);
    EXPECT_EQ(minimal->content, "");
    EXPECT_EQ(minimal->tags, (Tags{{"h", kH}, {"name", "general"}}));

    auto full = build_create_channel(kChannel, "Dev Ops", ChannelVisibility::Private,
                                     ChannelType::Forum, "about \xC3\xA9", 3600);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->tags, (Tags{{"h", kH},
                                {"name", "Dev Ops"},
                                {"visibility", "private"},
                                {"channel_type", "forum"},
                                {"about", "about \xC3\xA9"},
                                {"ttl", "3600"}}));

    // An empty about text and a negative ttl are both written as given: only an absent value drops
    // the tag, and the builder sets no lower bound on the number.
    auto negative =
        build_create_channel(kChannel, "x", ChannelVisibility::Open, ChannelType::Workflow, "", -5);
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->tags, (Tags{{"h", kH},
                                    {"name", "x"},
                                    {"visibility", "open"},
                                    {"channel_type", "workflow"},
                                    {"about", ""},
                                    {"ttl", "-5"}}));

    // With no about text or ttl, the channel type is the last tag, so back() is enough to check
    // its word.
    auto stream = build_create_channel(kChannel, "s", std::nullopt, ChannelType::Stream,
                                       std::nullopt, std::nullopt);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->tags.back(), (nostr::Tag{"channel_type", "stream"}));
    auto dm = build_create_channel(kChannel, "d", std::nullopt, ChannelType::Dm, std::nullopt,
                                   std::nullopt);
    ASSERT_TRUE(dm);
    EXPECT_EQ(dm->tags.back(), (nostr::Tag{"channel_type", "dm"}));
}

TEST(SdkChannel, CreateRefusesABlankName) {
    // Each name is empty once white space and '#' are stripped. The fifth mixes an ideographic
    // space, a '#' and a no-break space, so trimming plain ASCII spaces would not catch it.
    const std::string blank[] = {"", "   ", "##", "# #", "\xE3\x80\x80#\xC2\xA0", "\t\n"};
    for (const auto& name : blank) {
        auto event = build_create_channel(kChannel, name, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt);
        ASSERT_FALSE(event) << name;
        EXPECT_EQ(event.error().kind(), SdkError::Kind::InvalidTag);
        EXPECT_EQ(event.error().text(), "invalid tag: channel name is required");
    }
}

TEST(SdkChannel, UpdateWritesTagsInEditOrder) {
    // Here about comes before visibility, the reverse of the order used on creation. Visibility is
    // passed as a word, not as an enum value, so it has to be checked at run time.
    auto all = build_update_channel(kChannel, " #ops ", "about", "open", TtlChange::set(60));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->kind, 9002);
    EXPECT_EQ(all->tags, (Tags{{"h", kH},
                               {"name", "ops"},
                               {"about", "about"},
                               {"visibility", "open"},
                               {"ttl", "60"}}));

    // Clearing the ttl writes the tag with an empty value, while an unchanged ttl writes no tag.
    // The two must stay distinct, or an unrelated edit would also clear the ttl.
    auto cleared = build_update_channel(kChannel, std::nullopt, std::nullopt, std::nullopt,
                                        TtlChange::cleared());
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->tags, (Tags{{"h", kH}, {"ttl", ""}}));

    // An empty about text counts as a supplied field, so it passes the check that at least one
    // field is given.
    auto about_only =
        build_update_channel(kChannel, std::nullopt, "", std::nullopt, TtlChange::unchanged());
    ASSERT_TRUE(about_only);
    EXPECT_EQ(about_only->tags, (Tags{{"h", kH}, {"about", ""}}));
}

TEST(SdkChannel, UpdateChecksInOrder) {
    struct Case {
        std::optional<std::string_view> name;
        std::optional<std::string_view> visibility;
        TtlChange ttl;
        std::string text;
    };
    // The rows fix the order of the checks: something to change, then visibility, then name. With
    // the name "" and the visibility "Open" both are wrong, and visibility is the one reported.
    // Once it is "private", the name error appears. "Open" also shows that the word is case
    // sensitive.
    const Case cases[] = {
        {std::nullopt, std::nullopt, TtlChange::unchanged(),
         "invalid tag: at least one of name, about, visibility, or ttl must be provided"},
        {"good", "Open", TtlChange::unchanged(),
         "invalid tag: visibility must be \"open\" or \"private\""},
        {"", "Open", TtlChange::unchanged(),
         "invalid tag: visibility must be \"open\" or \"private\""},
        {"", "private", TtlChange::unchanged(), "invalid tag: channel name is required"},
        {"#", std::nullopt, TtlChange::set(1), "invalid tag: channel name is required"},
    };
    for (const auto& c : cases) {
        auto event = build_update_channel(kChannel, c.name, std::nullopt, c.visibility, c.ttl);
        ASSERT_FALSE(event) << c.text;
        EXPECT_EQ(event.error().kind(), SdkError::Kind::InvalidTag);
        EXPECT_EQ(event.error().text(), c.text);
    }
}

}  // namespace
}  // namespace korvel::sdk
