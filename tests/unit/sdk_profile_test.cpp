/*
 * Checks the builders for profiles, notes, contact lists, presence, user status and custom emoji
 * sets. The tests call a builder with plain values and compare the resulting kind, content and
 * tags, or the exact error. Much of the coverage concerns normalisation (lowercasing, trimming,
 * dropping duplicates), limits tested at the last accepted and first refused size, and which error
 * wins when an input has several faults. Emoji sets differ from the rest: their emoji tags are
 * held as text beside the ordinary tags, so all_tags joins both parts before comparing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/profile.h"

namespace korvel::sdk {
namespace {

using nostr::Tags;

TEST(SdkProfile, ProfileContentIsCompactJsonWithSortedKeys) {
    // The profile builder returns the event itself rather than a result that may hold an error,
    // hence the plain member access with no success check.
    auto only_name = build_profile(std::nullopt, "alice", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(only_name.kind, 0);
    EXPECT_TRUE(only_name.tags.empty());
    EXPECT_EQ(only_name.content, R"({"name":"alice"})");

    // The empty last argument still produces a "nip05" key, whereas an absent one is left out.
    // Quotes and the newline are escaped, but the two UTF-8 bytes of the accented letter pass
    // through unchanged.
    auto all =
        build_profile("Alice \"A\" \xC3\x85", "alice", "https://p/x.png", "line1\nline2", "");
    EXPECT_EQ(all.content,
              "{\"about\":\"line1\\nline2\",\"display_name\":\"Alice \\\"A\\\" \xC3\x85\","
              "\"name\":\"alice\",\"nip05\":\"\",\"picture\":\"https://p/x.png\"}");

    auto none = build_profile(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(none.content, "{}");
}

TEST(SdkProfile, NoteCarriesTheReplyTag) {
    auto plain = build_note("hi", std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->kind, 1);
    EXPECT_EQ(plain->content, "hi");
    EXPECT_TRUE(plain->tags.empty());
    nostr::Bytes32 id;
    // A byte below 0x10 shows that the hex text keeps leading zeros: 32 bytes must give 64
    // characters, not 32.
    id.fill(0x0f);
    auto reply = build_note("re", id);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, 1);
    EXPECT_EQ(reply->content, "re");
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "0f";
    EXPECT_EQ(reply->tags, (Tags{{"e", hex, "", "reply"}}));
    // The limit is inclusive: 65536 bytes pass and 65537 fail, with the error carrying the limit
    // first and the actual size second.
    EXPECT_TRUE(build_note(std::string(kMaxContentBytes, 'n'), std::nullopt));
    auto over = build_note(std::string(kMaxContentBytes + 1, 'n'), id);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), SdkError::content_too_large(65536, 65537));
}

TEST(SdkProfile, ContactListDropsLaterDuplicates) {
    const std::string key_upper = "ABCDEF" + std::string(58, '0');
    const std::string key_lower = "abcdef" + std::string(58, '0');
    // The third key equals the first once lowercased, so that entry is dropped and the first relay
    // and petname stay. The tags keep four elements even when values are absent, because the
    // petname is found by position: a missing relay has to leave an empty string before "bob".
    const std::vector<Contact> contacts = {
        {key_upper, "wss://relay.one", "al"},
        {std::string(64, '1'), std::nullopt, "bob"},
        {key_lower, "wss://other", "dup"},
        {std::string(64, '2'), "", std::nullopt},
    };
    auto event = build_contact_list(contacts);
    ASSERT_TRUE(event) << event.error().text();
    EXPECT_EQ(event->kind, 3);
    EXPECT_EQ(event->content, "");
    EXPECT_EQ(event->tags, (Tags{{"p", key_lower, "wss://relay.one", "al"},
                                 {"p", std::string(64, '1'), "", "bob"},
                                 {"p", std::string(64, '2'), "", ""}}));
    auto empty = build_contact_list({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->tags.empty());
}

TEST(SdkProfile, ContactChecksInOrder) {
    const std::string key(64, 'a');
    struct Case {
        Contact contact;
        std::string text;
    };
    // The first row also has a relay URL of 3000 bytes, yet the pubkey is reported; the fourth
    // breaks both the relay and petname limits, and the relay is reported. Length is counted in
    // bytes: 63 letters plus a two-byte character give 65. A non-hex character yields the same
    // message even though the length shown is a correct 64.
    const Case cases[] = {
        {{std::string(63, 'a'), std::string(3000, 'u'), std::nullopt},
         "invalid input: contact pubkey must be exactly 64 hex chars, got len=63"},
        {{std::string(63, 'a') + "\xC3\xA9", std::nullopt, std::nullopt},
         "invalid input: contact pubkey must be exactly 64 hex chars, got len=65"},
        {{std::string(63, 'a') + "g", std::nullopt, std::nullopt},
         "invalid input: contact pubkey must be exactly 64 hex chars, got len=64"},
        {{key, std::string(2049, 'u'), std::string(300, 'p')},
         "invalid input: relay_url exceeds 2048 bytes (got 2049)"},
        {{key, std::nullopt, std::string(257, 'p')},
         "invalid input: petname exceeds 256 bytes (got 257)"},
    };
    for (const auto& c : cases) {
        const std::vector<Contact> list = {c.contact};
        auto event = build_contact_list(list);
        ASSERT_FALSE(event) << c.text;
        EXPECT_EQ(event.error().text(), c.text);
    }
    // Exactly 2048 and 256 bytes are still accepted.
    const std::vector<Contact> at_limits = {{key, std::string(2048, 'u'), std::string(256, 'p')}};
    EXPECT_TRUE(build_contact_list(at_limits));
    // A duplicate is still checked.
    const std::vector<Contact> bad_duplicate = {{key, std::nullopt, std::nullopt},
                                                {key, std::nullopt, std::string(257, 'p')}};
    EXPECT_FALSE(build_contact_list(bad_duplicate));
}

TEST(SdkProfile, ContactListSizeIsCheckedFirst) {
    std::vector<Contact> contacts;
    // Writes the index over the end of a string of zeros, so 42 becomes 62 zeros followed by "42".
    // Decimal digits are valid hex and the keys all differ, so duplicate removal cannot lower the
    // count of 10000.
    for (int i = 0; i < 10000; ++i) {
        std::string key(64, '0');
        const std::string n = std::to_string(i);
        key.replace(64 - n.size(), n.size(), n);
        contacts.push_back({key, std::nullopt, std::nullopt});
    }
    auto full = build_contact_list(contacts);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->tags.size(), 10000u);
    // This entry is both the 10001st and an invalid pubkey. Getting the count error shows that the
    // size is tested before any key is examined.
    contacts.push_back({"bad", std::nullopt, std::nullopt});
    auto over = build_contact_list(contacts);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(),
              "invalid input: contact list exceeds maximum of 10000 contacts (got 10001)");
}

TEST(SdkProfile, PresenceAcceptsThreeWords) {
    for (const char* status : {"online", "away", "offline"}) {
        auto event = build_presence_update(status);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, 20001);
        EXPECT_EQ(event->content, status);
        EXPECT_EQ(event->tags, (Tags{{"status", status}}));
    }
    // Words must match exactly: no case folding, no trimming, and the rejected text is quoted back
    // as given.
    for (const char* status : {"Online", "", " away"}) {
        auto event = build_presence_update(status);
        ASSERT_FALSE(event);
        EXPECT_EQ(event.error().text(),
                  std::string("invalid input: status must be online, away, or offline (got: ") +
                      status + ")");
    }
}

TEST(SdkProfile, UserStatusIsTrimmed) {
    // The leading bytes encode an em space, so trimming has to recognise Unicode whitespace and
    // not just ASCII. The emoji is trimmed as well.
    auto event = build_user_status("\xE2\x80\x83 In a meeting \n", " \xF0\x9F\x93\x85 ");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, 30315);
    EXPECT_EQ(event->content, "In a meeting");
    EXPECT_EQ(event->tags, (Tags{{"d", "general"}, {"emoji", "\xF0\x9F\x93\x85"}}));

    // An emoji that trims to nothing drops its tag, while blank text is still a valid status with
    // empty content.
    auto blank = build_user_status("   ", "  ");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->content, "");
    EXPECT_EQ(blank->tags, (Tags{{"d", "general"}}));

    // The limit applies after trimming.
    EXPECT_TRUE(build_user_status("  " + std::string(kMaxContentBytes, 's') + "  ", std::nullopt));
    // The reported size is 65537, the trimmed length, not the 65539 bytes passed in.
    auto over = build_user_status(" " + std::string(kMaxContentBytes + 1, 's') + " ", std::nullopt);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), SdkError::content_too_large(65536, 65537));
}

// The event's tags, those held as text after the listed ones.
Tags all_tags(const UnsignedEvent& event) {
    Tags tags = event.tags;
    for (const auto& tag : event.tag_text.tags()) tags.push_back(tag);
    return tags;
}

TEST(SdkProfile, CustomEmojiSet) {
    // Shortcodes lose their surrounding colons and are lowercased, so ":Wave:" becomes "wave". The
    // tags follow list order, without sorting.
    const std::vector<CustomEmoji> emoji = {{":Wave:", "https://e/wave.png"},
                                            {"ok-1", "http://e/ok"}};
    auto event = build_custom_emoji_set(emoji);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, 30030);
    EXPECT_EQ(event->content, "");
    EXPECT_EQ(all_tags(*event), (Tags{{"d", "korvel:custom-emoji"},
                                      {"emoji", "wave", "https://e/wave.png"},
                                      {"emoji", "ok-1", "http://e/ok"}}));
    auto empty = build_custom_emoji_set({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(all_tags(*empty), (Tags{{"d", "korvel:custom-emoji"}}));

    // Duplicates are compared after normalisation, with repeated colons stripped too, and the
    // error names the normalised form.
    const std::vector<CustomEmoji> duplicate = {{"wave", "https://a"}, {"::WAVE::", "https://b"}};
    auto dup = build_custom_emoji_set(duplicate);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().text(), "invalid input: duplicate emoji shortcode: wave");

    // The second entry is both a duplicate and badly addressed. Its URL is checked before it is
    // compared with earlier shortcodes.
    const std::vector<CustomEmoji> duplicate_bad_url = {{"wave", "https://a"}, {"Wave", "ftp://b"}};
    auto url_first = build_custom_emoji_set(duplicate_bad_url);
    ASSERT_FALSE(url_first);
    EXPECT_EQ(url_first.error().text(),
              "invalid input: emoji image URL must start with http:// or https://");
}

// The first entry that fails, in list order, is the error, whether it
// fails alone or as a shortcode listed again; the emoji tags are written
// as text, one tag per entry.
TEST(SdkProfile, CustomEmojiSetFailsAtItsFirstBadEntry) {
    const std::string url_error =
        "invalid input: emoji image URL must start with http:// or https://";
    struct Case {
        std::vector<CustomEmoji> emoji;
        std::string error;
    };
    // In the first row "b" fails at the second position, ahead of the repeated "A" at the third.
    // In the third row "a" is the first to be repeated although "b" was listed earlier, so the
    // position of the repeat decides. The fourth row swaps the alphabetical order, which rules out
    // an answer that depends on sorting.
    const Case cases[] = {
        {{{"a", "https://a"}, {"b", "ftp://b"}, {"A", "https://c"}}, url_error},
        {{{"a", "https://a"}, {":A:", "https://b"}, {"b", "ftp://b"}},
         "invalid input: duplicate emoji shortcode: a"},
        {{{"b", "https://b"}, {"a", "https://a"}, {"a", "https://c"}, {"b", "https://d"}},
         "invalid input: duplicate emoji shortcode: a"},
        {{{"z", "https://z"}, {"y", "https://y"}, {"z", "https://c"}, {"y", "https://d"}},
         "invalid input: duplicate emoji shortcode: z"},
        {{{"ok", "https://a"}, {"no way", "https://b"}, {"ok", "https://c"}},
         "invalid input: emoji shortcode may only contain ASCII letters, digits, hyphens, and "
         "underscores"},
    };
    for (const auto& c : cases) {
        auto event = build_custom_emoji_set(c.emoji);
        ASSERT_FALSE(event);
        EXPECT_EQ(event.error().text(), c.error);
    }

    std::vector<CustomEmoji> many;
    Tags expected = {{"d", "korvel:custom-emoji"}};
    // The quote, backslash, accented letter and control character must all survive being written
    // as text and read back. A large set of distinct shortcodes also exercises the duplicate
    // search without triggering it.
    for (int i = 0; i < 3000; ++i) {
        const std::string url = "https://e/" + std::to_string(i) + "\"\\\u00e9\x01.png";
        many.push_back({":E" + std::to_string(i) + ":", url});
        expected.push_back({"emoji", "e" + std::to_string(i), url});
    }
    auto event = build_custom_emoji_set(many);
    ASSERT_TRUE(event);
    // Only the "d" tag sits in the ordinary list. Code that reads just event.tags would miss all
    // 3000 emoji.
    EXPECT_EQ(event->tags, (Tags{{"d", "korvel:custom-emoji"}}));
    EXPECT_EQ(all_tags(*event), expected);
}

}  // namespace
}  // namespace korvel::sdk
