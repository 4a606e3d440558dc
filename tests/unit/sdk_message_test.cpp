/*
 * Pins the events built for chat messages, forum posts, votes, edits, deletions, diffs and
 * reactions. Golden tests compare complete tag lists, so both the content and the order of the
 * tags are fixed. Other tests put several faults into one call to show which check runs first, or
 * sit exactly on a limit and one step beyond it. The helpers at the top supply ids and keys whose
 * hex form is easy to predict, and the diff tests all start from one valid set of metadata.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/message.h"
#include "sdk/message_diff.h"
#include "sdk/message_reaction.h"

namespace korvel::sdk {
namespace {

using nostr::Tags;

// Dereferenced without a check, which relies on the literal being a valid UUID. kH is the text the
// h tag must carry for it.
const Uuid kChannel = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
const std::string kH = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Repeats one byte 32 times, so the hex form is one pair repeated: 0xaa gives 64 times 'a'.
nostr::Bytes32 id_of(std::uint8_t fill) {
    nostr::Bytes32 id;
    id.fill(fill);
    return id;
}
const std::string kRootHex(64, 'a');    // id_of(0xaa)
const std::string kParentHex(64, 'b');  // id_of(0xbb)

// Repeats whole multi-byte sequences, which the fill constructor of std::string cannot do because
// it takes a single char.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Writes the index in decimal at the end of 64 zeros, so 12 gives 62 zeros and "12". The keys stay
// distinct, have the right length and contain only valid hex digits.
std::vector<std::string> distinct_keys(std::size_t count) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) {
        std::string key(64, '0');
        const std::string n = std::to_string(i);
        key.replace(64 - n.size(), n.size(), n);
        keys.push_back(key);
    }
    return keys;
}

TEST(SdkMessage, GoldenMessageHasTagsInOrder) {
    // The first three entries are one key in different cases. Folding the case before removing
    // duplicates leaves a single p tag for them, at the position of the first.
    const std::vector<std::string> mentions = {
        "ABCDEF" + std::string(58, '1'), "abcdef" + std::string(58, '1'),
        "AbCdEf" + std::string(58, '1'), std::string(64, '2')};
    const std::vector<std::vector<std::string>> attachments = {
        {"imeta", "url https://relay/media/x.png", "m image/png"}};
    auto event = build_message(kChannel, "hello \xF0\x9F\x91\x8B", Thread{id_of(0xaa), id_of(0xbb)},
                               mentions, true, attachments);
    ASSERT_TRUE(event) << event.error().text();
    EXPECT_EQ(event->kind, 9);
    EXPECT_EQ(event->content, "hello \xF0\x9F\x91\x8B");
    // The order is channel, thread, mentions, broadcast, attachments. Attachment tags are copied
    // through as given.
    EXPECT_EQ(event->tags, (Tags{{"h", kH},
                                 {"e", kRootHex, "", "root"},
                                 {"e", kParentHex, "", "reply"},
                                 {"p", "abcdef" + std::string(58, '1')},
                                 {"p", std::string(64, '2')},
                                 {"broadcast", "1"},
                                 {"imeta", "url https://relay/media/x.png", "m image/png"}}));
}

TEST(SdkMessage, ThreadTagsMarkADirectReplyOnly) {
    // When root and parent are the same event, a single "reply" tag is enough. Two different ids
    // need a "root" tag followed by a "reply" tag.
    Tags same;
    ASSERT_TRUE(thread_tags(Thread{id_of(0xaa), id_of(0xaa)}, same));
    EXPECT_EQ(same, (Tags{{"e", kRootHex, "", "reply"}}));
    Tags different;
    ASSERT_TRUE(thread_tags(Thread{id_of(0xaa), id_of(0xbb)}, different));
    EXPECT_EQ(different, (Tags{{"e", kRootHex, "", "root"}, {"e", kParentHex, "", "reply"}}));
}

TEST(SdkMessage, MentionsAreCountedBeforeDuplicatesGo) {
    Tags fifty;
    // Exactly the maximum. All keys differ, so none may be dropped and each must keep its
    // position.
    const auto keys = distinct_keys(50);
    ASSERT_TRUE(mention_tags(keys, fifty));
    ASSERT_EQ(fifty.size(), 50u);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(fifty[i], (nostr::Tag{"p", keys[i]}));

    // These copies would collapse into one tag, yet they are refused: the limit of 50 applies to
    // the list as passed in.
    const std::vector<std::string> copies(51, std::string(64, 'a'));
    Tags tags;
    auto too_many = mention_tags(copies, tags);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().text(), "too many mentions (max 50)");

    // Mentions are lower-cased only, not checked.
    Tags loose;
    // C3 89 is an accented capital letter. It comes back unchanged while the ASCII letters are
    // folded, so lower-casing is limited to ASCII.
    const std::vector<std::string> odd = {"Not-A-Key \xC3\x89"};
    ASSERT_TRUE(mention_tags(odd, loose));
    EXPECT_EQ(loose, (Tags{{"p", "not-a-key \xC3\x89"}}));
}

TEST(SdkMessage, ForumPostCommentVoteEditAndDelete) {
    const std::vector<std::string> mentions = {std::string(64, 'C')};
    const std::vector<std::vector<std::string>> attachments = {{"imeta", "url u"}};
    auto post = build_forum_post(kChannel, "post", mentions, attachments);
    ASSERT_TRUE(post);
    EXPECT_EQ(post->kind, 45001);
    EXPECT_EQ(post->tags, (Tags{{"h", kH}, {"p", std::string(64, 'c')}, {"imeta", "url u"}}));

    // Root and parent are equal, so the comment carries the single "reply" tag of a direct reply.
    auto comment =
        build_forum_comment(kChannel, "c", Thread{id_of(0xaa), id_of(0xaa)}, mentions, {});
    ASSERT_TRUE(comment);
    EXPECT_EQ(comment->kind, 45003);
    EXPECT_EQ(comment->tags,
              (Tags{{"h", kH}, {"e", kRootHex, "", "reply"}, {"p", std::string(64, 'c')}}));

    // The direction is carried by the content alone, "+" or "-"; kind 45002 and the tags do not
    // depend on it.
    auto up = build_vote(kChannel, id_of(0xaa), VoteDirection::Up);
    auto down = build_vote(kChannel, id_of(0xaa), VoteDirection::Down);
    ASSERT_TRUE(up && down);
    EXPECT_EQ(up->kind, 45002);
    EXPECT_EQ(up->content, "+");
    EXPECT_EQ(down->content, "-");
    EXPECT_EQ(up->tags, (Tags{{"h", kH}, {"e", kRootHex}}));
    EXPECT_EQ(up->tags, down->tags);

    auto edit = build_edit(kChannel, id_of(0xbb), "fixed");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->kind, 40003);
    EXPECT_EQ(edit->content, "fixed");
    // The e tag of an edit has no marker, unlike the thread tags, which add an empty field and
    // "root" or "reply".
    EXPECT_EQ(edit->tags, (Tags{{"h", kH}, {"e", kParentHex}}));

    // The id is parsed from 32 digits without hyphens, but the tag must show the hyphenated form.
    // The empty public reason is set, so it still produces a tag.
    DeleteOptions all{*Uuid::parse("00000000000000000000000000000001"), "spam", ""};
    auto deleted = build_delete_message_with_options(kChannel, id_of(0xaa), all);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->kind, 9005);
    EXPECT_EQ(deleted->content, "");
    EXPECT_EQ(deleted->tags, (Tags{{"h", kH},
                                   {"e", kRootHex},
                                   {"action_id", "00000000-0000-0000-0000-000000000001"},
                                   {"reason_code", "spam"},
                                   {"public_reason", ""}}));
    // With no options set, just the h and e tags remain.
    auto bare = build_delete_message_with_options(kChannel, id_of(0xaa), {});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->tags.size(), 2u);
}

TEST(SdkMessage, ContentLimitIsBytesAndComesFirst) {
    const std::string at_limit(kMaxContentBytes, 'x');
    const std::string over(kMaxContentBytes + 1, 'x');
    // Only 22,000 characters but three bytes each, so a limit that counted characters would let it
    // through.
    const std::string wide = repeat("\xE2\x82\xAC", 22000);  // 66,000 bytes
    const std::vector<std::string> too_many(51, "k");
    // The first list is a valid tag and the second is empty, so the fault is found only if every
    // attachment is looked at.
    const std::vector<std::vector<std::string>> empty_list = {{"imeta", "a"}, {}};

    // Exactly 65536 bytes is still accepted; the limit is inclusive.
    EXPECT_TRUE(build_message(kChannel, at_limit, std::nullopt, {}, false, {}));
    EXPECT_TRUE(build_forum_post(kChannel, at_limit, {}, {}));
    EXPECT_TRUE(build_edit(kChannel, id_of(1), at_limit));

    // The first three calls also have 51 mentions and an empty attachment. The size error must
    // win, because the content is checked before either list.
    const std::vector<BuildResult> failures = {
        build_message(kChannel, over, std::nullopt, too_many, false, empty_list),
        build_forum_post(kChannel, over, too_many, empty_list),
        build_forum_comment(kChannel, over, Thread{}, too_many, empty_list),
        build_edit(kChannel, id_of(1), over),
    };
    for (const auto& f : failures) {
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().text(), "content exceeds maximum size of 65536 bytes (got 65537)");
        // Equality also covers the limit and the actual size held in the error, not just its kind.
        EXPECT_EQ(f.error(), SdkError::content_too_large(65536, 65537));
    }
    auto multi = build_message(kChannel, wide, std::nullopt, {}, false, {});
    ASSERT_FALSE(multi);
    EXPECT_EQ(multi.error(), SdkError::content_too_large(65536, 66000));

    // Then the mention count, then the attachment lists.
    auto mentions_next = build_message(kChannel, "x", std::nullopt, too_many, false, empty_list);
    ASSERT_FALSE(mentions_next);
    EXPECT_EQ(mentions_next.error().kind(), SdkError::Kind::TooManyMentions);
    // No mentions this time, so the empty attachment becomes the first fault to be reached.
    auto empty_tag = build_forum_post(kChannel, "x", {}, empty_list);
    ASSERT_FALSE(empty_tag);
    EXPECT_EQ(empty_tag.error().text(), "invalid tag: Empty tag");
}

// Valid metadata with only the required fields. The commit has exactly the minimum of 7 hex
// characters, and its capitals let the golden test see that the case is kept.
DiffMeta good_meta() {
    DiffMeta meta;
    meta.repo_url = "https://git.example/repo";
    meta.commit_sha = "ABCDEF0";
    return meta;
}

TEST(SdkMessage, GoldenDiffMessageHasEveryTagInOrder) {
    DiffMeta meta = good_meta();
    meta.file = "src/a.rs";
    meta.parent_commit = std::string(40, '9');
    // The target is a single space and is accepted: the two names are tested for emptiness without
    // being trimmed.
    meta.branch = std::pair<std::string, std::string>{"feature", " "};
    meta.pr_number = 42;
    meta.language = "rust";
    meta.description = "fix";
    meta.truncated = true;
    meta.alt = "diff of a.rs";
    auto event =
        build_diff_message(kChannel, "--- a\n+++ b\n", meta, Thread{id_of(0xaa), id_of(0xbb)});
    ASSERT_TRUE(event) << event.error().text();
    EXPECT_EQ(event->kind, 40008);
    EXPECT_EQ(event->content, "--- a\n+++ b\n");
    // Thread tags come last here, whereas in a chat message they directly follow the channel. The
    // number and the flag become the strings "42" and "true".
    EXPECT_EQ(event->tags, (Tags{{"h", kH},
                                 {"repo", "https://git.example/repo"},
                                 {"commit", "ABCDEF0"},
                                 {"file", "src/a.rs"},
                                 {"parent-commit", std::string(40, '9')},
                                 {"branch", "feature", " "},
                                 {"pr", "42"},
                                 {"l", "rust"},
                                 {"description", "fix"},
                                 {"truncated", "true"},
                                 {"alt", "diff of a.rs"},
                                 {"e", kRootHex, "", "root"},
                                 {"e", kParentHex, "", "reply"}}));

    // An empty diff is valid. Fields left unset, including the truncated flag, add no tag.
    auto minimal = build_diff_message(kChannel, "", good_meta(), std::nullopt);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->tags,
              (Tags{{"h", kH}, {"repo", "https://git.example/repo"}, {"commit", "ABCDEF0"}}));
}

TEST(SdkMessage, DiffChecksRunInOrder) {
    struct Case {
        const char* label;
        DiffMeta meta;
        std::string text;
    };
    // Applies a change to a fresh copy of the valid metadata, so a row contains no faults beyond
    // those its lambda sets.
    const auto with = [](auto change) {
        DiffMeta meta = good_meta();
        change(meta);
        return meta;
    };
    const std::string prefix = "invalid diff metadata: ";
    const Case cases[] = {
        {"scheme case", with([](DiffMeta& m) {
             // The scheme is matched with its case, so "HTTPS" is refused. The bad commit in the
             // same row shows that the URL is checked first.
             m.repo_url = "HTTPS://x";
             m.commit_sha = "z";
         }),
         prefix + "repo_url must start with http:// or https://"},
        {"ftp", with([](DiffMeta& m) { m.repo_url = "ftp://x"; }),
         prefix + "repo_url must start with http:// or https://"},
        {"short sha", with([](DiffMeta& m) {
             // Six characters, one below the minimum. The zero pull request number is a second
             // fault that must stay unreported, as in the two rows after this.
             m.commit_sha = "abcdef";
             m.pr_number = 0;
         }),
         prefix + "commit_sha must be at least 7 hex characters (got \"abcdef\")"},
        {"parent", with([](DiffMeta& m) {
             // The newline appears in the error as a backslash and an n, so the rejected value is
             // escaped and the message stays on one line.
             m.parent_commit = "xyz\n";
             m.pr_number = 0;
         }),
         prefix + "parent_commit must be at least 7 hex characters (got \"xyz\\n\")"},
        {"branch", with([](DiffMeta& m) {
             // Source comes first in the pair. One empty side is enough for a refusal even though
             // the target is given.
             m.branch = std::pair<std::string, std::string>{"", "main"};
             m.pr_number = 0;
         }),
         prefix + "branch requires both source and target to be non-empty"},
        {"pr", with([](DiffMeta& m) { m.pr_number = 0; }), prefix + "pr_number must be positive"},
    };
    for (const auto& c : cases) {
        auto event = build_diff_message(kChannel, "d", c.meta, std::nullopt);
        ASSERT_FALSE(event) << c.label;
        EXPECT_EQ(event.error().kind(), SdkError::Kind::InvalidDiffMeta) << c.label;
        EXPECT_EQ(event.error().text(), c.text) << c.label;
    }
    // The commit has a minimum length but no upper bound near normal hash sizes: 100 hex digits
    // pass.
    EXPECT_TRUE(build_diff_message(kChannel, "d",
                                   with([](DiffMeta& m) { m.commit_sha = std::string(100, 'f'); }),
                                   std::nullopt));
    // Nothing is required after the scheme, since the URL check looks at the prefix only.
    EXPECT_TRUE(build_diff_message(kChannel, "d", with([](DiffMeta& m) { m.repo_url = "http://"; }),
                                   std::nullopt));
}

TEST(SdkMessage, DiffLimitIs61440Bytes) {
    // The broken URL would be an error by itself. Used together with 61441 bytes of text, it shows
    // that the size is checked before the metadata.
    DiffMeta bad = good_meta();
    bad.repo_url = "nope";
    EXPECT_TRUE(build_diff_message(kChannel, std::string(kMaxDiffContentBytes, 'd'), good_meta(),
                                   std::nullopt));
    auto over =
        build_diff_message(kChannel, std::string(kMaxDiffContentBytes + 1, 'd'), bad, std::nullopt);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "content exceeds maximum size of 61440 bytes (got 61441)");
}

TEST(SdkReaction, EmojiLimitCountsCharacters) {
    auto golden = build_reaction(id_of(0xaa), "\xF0\x9F\x91\x8D");
    ASSERT_TRUE(golden);
    EXPECT_EQ(golden->kind, 7);
    EXPECT_EQ(golden->content, "\xF0\x9F\x91\x8D");
    EXPECT_EQ(golden->tags, (Tags{{"e", kRootHex}}));

    // There is a maximum but no minimum, so an empty reaction is accepted.
    EXPECT_TRUE(build_reaction(id_of(1), ""));
    const std::string sixty_four = repeat("\xF0\x9F\x98\x80", 64);  // 256 bytes
    EXPECT_TRUE(build_reaction(id_of(1), sixty_four));
    // 65 characters in 257 bytes. The 64 four-byte characters above take 256 bytes and pass, so
    // the limit cannot be one of 64 bytes.
    auto too_long = build_reaction(id_of(1), sixty_four + "a");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().text(), "emoji exceeds maximum length of 64 characters");
}

TEST(SdkReaction, CustomEmojiReactionNormalisesTheShortcode) {
    // E3 80 80 is U+3000, a Unicode space, so trimming must go beyond ASCII. After that the colons
    // on both sides are stripped and the letters lower-cased, while the URL keeps its capitals.
    auto event = build_custom_emoji_reaction(id_of(0xaa), " \xE3\x80\x80::Party_Parrot-2::\t",
                                             "https://cdn.example/PP.gif");
    ASSERT_TRUE(event) << event.error().text();
    EXPECT_EQ(event->kind, 7);
    // The content wraps the normalised shortcode in one colon on each side; the emoji tag holds it
    // bare.
    EXPECT_EQ(event->content, ":party_parrot-2:");
    EXPECT_EQ(event->tags,
              (Tags{{"e", kRootHex}, {"emoji", "party_parrot-2", "https://cdn.example/PP.gif"}}));

    // Refers to the event to be removed by id alone, with empty content and no emoji.
    auto removal = build_remove_reaction(id_of(0xbb));
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->kind, 5);
    EXPECT_EQ(removal->content, "");
    EXPECT_EQ(removal->tags, (Tags{{"e", kParentHex}}));
}

TEST(SdkReaction, ShortcodeAndUrlChecks) {
    struct Case {
        std::string shortcode;
        std::string url;
        std::string text;
    };
    // The bare scheme already passes the URL check, so the rows that use it can fail only on the
    // shortcode.
    const std::string ok_url = "http://";
    const std::string charset =
        "invalid input: emoji shortcode may only contain ASCII letters, digits, hyphens, and "
        "underscores";
    // The URL "bad" is invalid too, so the first three rows show that the shortcode is checked
    // first. In ": abc :" the spaces lie inside the colons and survive the trimming, so the
    // character check refuses them. The long URL has 8 + 2041 = 2049 bytes.
    const Case cases[] = {
        {"", "bad", "invalid input: emoji shortcode must not be empty"},
        {" :::: ", "bad", "invalid input: emoji shortcode must not be empty"},
        {std::string(65, 'a'), "bad", "invalid input: emoji shortcode exceeds 64 bytes (got 65)"},
        {": abc :", ok_url, charset},
        {"a:b", ok_url, charset},
        {"caf\xC3\xA9", ok_url, charset},
        {"ok", "", "invalid input: emoji image URL must not be empty"},
        {"ok", "https://" + std::string(2041, 'u'),
         "invalid input: emoji image URL exceeds 2048 bytes (got 2049)"},
        {"ok", "HTTPS://x", "invalid input: emoji image URL must start with http:// or https://"},
        {"ok", "ftp://x", "invalid input: emoji image URL must start with http:// or https://"},
    };
    for (const auto& c : cases) {
        auto event = build_custom_emoji_reaction(id_of(1), c.shortcode, c.url);
        ASSERT_FALSE(event) << c.shortcode << " " << c.url;
        EXPECT_EQ(event.error().kind(), SdkError::Kind::InvalidInput);
        EXPECT_EQ(event.error().text(), c.text) << c.shortcode;
    }
    // Both values sit on their limits: 64 bytes of shortcode and 8 + 2040 = 2048 bytes of URL.
    EXPECT_TRUE(build_custom_emoji_reaction(id_of(1), std::string(64, 'a'),
                                            "https://" + std::string(2040, 'u')));
    EXPECT_TRUE(build_custom_emoji_reaction(id_of(1), "ok", ok_url));
}

}  // namespace
}  // namespace korvel::sdk
