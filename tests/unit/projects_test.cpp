/*
 * Tests the helpers behind the project commands without a relay. They follow the path of a change:
 * arguments are checked and expanded to coordinates, the relay's answer is parsed and its newest
 * event taken as head, the head's tags are edited, and a new event is built with a later
 * timestamp. Most results are turned into short strings, so the exact category and wording of
 * errors are part of what is tested. Nearly all data is fixed; only the head test signs events
 * with fresh keys.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cli/commands/projects/records.h"
#include "client/answer.h"
#include "nostr/event.h"
#include "nostr/keys.h"

namespace {

using namespace korvel;
using namespace korvel::cli::projects;
using Tags = nostr::Tags;

// Parentheses matter here: they give 64 copies of 'a', a well-formed lowercase hex key. Braces
// would make a string of two characters.
const std::string kOwner(64, 'a');
std::string coord(std::string_view repo) {
    return "30617:" + kOwner + ":" + std::string(repo);
}

std::string error_of(const CliError& error) {
    return std::string(error.category()) + ": " + error.message();
}

// Shows success as "ok" whatever the value is, so tests that care about the value look at it
// separately.
template <class T>
std::string outcome(const std::expected<T, CliError>& result) {
    return result ? std::string("ok") : error_of(result.error());
}

TEST(ProjectChecksTest, SlugAndVisibility) {
    struct Case {
        std::string slug;
        std::string expected;
    };
    // The limit counts bytes and is inclusive: 1024 passes and 1025 does not. Colons, spaces and
    // non-ASCII text are all accepted.
    const std::vector<Case> slugs = {
        {"p", "ok"},
        {"with: colons and spaces", "ok"},
        {"\xC3\xA9", "ok"},
        {std::string(1024, 's'), "ok"},
        {"", "user_error: project slug must not be empty"},
        {std::string(1025, 's'), "user_error: project slug must not exceed 1024 bytes (got 1025)"},
    };
    for (const auto& c : slugs) EXPECT_EQ(outcome(validate_project_slug(c.slug)), c.expected);

    // Reuses the same struct, with slug holding the visibility. The comparison is exact, so
    // "Listed" is refused.
    const std::vector<Case> visibilities = {
        {"listed", "ok"},
        {"unlisted", "ok"},
        {"Listed", "user_error: visibility must be 'listed' or 'unlisted' (got \"Listed\")"},
        {"", "user_error: visibility must be 'listed' or 'unlisted' (got \"\")"},
    };
    for (const auto& c : visibilities) EXPECT_EQ(outcome(validate_visibility(c.slug)), c.expected);
}

TEST(ProjectMembersTest, RepoValuesExpandToCoordinates) {
    const std::string prefix = "user_error: invalid repo coordinate: invalid input: ";
    const std::string letters65(65, 'r');
    struct Case {
        std::string value;
        std::string expected;  // the coordinate, or the error
    };
    // A value that qualifies as a repo name is completed with the owner; anything else is read as
    // a full coordinate. That is why 64 letters expand, while 65 letters, "owner/repo" and the
    // empty string are reported as a wrong kind. In a full coordinate another owner is allowed,
    // and the repo part may itself contain colons, as in "a:b".
    const std::vector<Case> cases = {
        {"my-repo", coord("my-repo")},
        {".hidden", coord(".hidden")},
        {"a..b", coord("a..b")},
        {std::string(64, 'r'), coord(std::string(64, 'r'))},
        {coord("a:b"), coord("a:b")},
        {"30617:" + std::string(64, 'b') + ":x", "30617:" + std::string(64, 'b') + ":x"},
        {letters65,
         prefix + "member coordinate must start with '30617:' (got kind \"" + letters65 + "\")"},
        {"owner/repo", prefix + "member coordinate must start with '30617:' (got kind "
                                "\"owner/repo\")"},
        {"a:b", prefix + "member coordinate must start with '30617:' (got kind \"a\")"},
        {"", prefix + "member coordinate must start with '30617:' (got kind \"\")"},
        {"30617:" + std::string(64, 'A') + ":r", prefix + "member owner hex must be lowercase"},
        {"30617:" + std::string(63, 'a') + ":r",
         prefix + "member owner must be a 64-character hex pubkey (got \"" + std::string(63, 'a') +
             "\")"},
        {coord(""), prefix + "member coordinate repo-d must not be empty"},
    };
    for (const auto& c : cases) {
        auto member = expand_repo_coord(c.value, kOwner);
        EXPECT_EQ(member ? member->coord : error_of(member.error()), c.expected) << c.value;
        if (member) {
            // A coordinate given without a hint yields two parts, the size of the {"a",
            // coordinate} tags in the edit tests below.
            EXPECT_EQ(member->to_tag_parts().size(), 2u);
        }
    }
}

TEST(ProjectMembersTest, MemberListKeepsOrderAndRefusesRepeats) {
    auto members = member_list({"web", "api", coord("x")}, kOwner);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].coord, coord("web"));
    EXPECT_EQ((*members)[1].coord, coord("api"));
    EXPECT_EQ((*members)[2].coord, coord("x"));

    struct Case {
        std::vector<std::string> repos;
        std::string expected;
    };
    // Repeats are compared after expansion, so "api" and its full coordinate are the same member.
    // They need not be neighbours, as "api", "web", "api" shows.
    const std::vector<Case> cases = {
        {{"api", coord("api")},
         "user_error: duplicate --repo coordinate in this invocation: \"" + coord("api") + "\""},
        {{"api", "web", "api"},
         "user_error: duplicate --repo coordinate in this invocation: \"" + coord("api") + "\""},
        // Expansion fails first, in order, before repeats are looked at.
        {{"api", "api", "x/y"},
         "user_error: invalid repo coordinate: invalid input: member coordinate must start with "
         "'30617:' (got kind \"x/y\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(member_list(c.repos, kOwner)), c.expected);
}

TEST(ProjectEventsTest, RelayAnswersParseStrictly) {
    // The id and signature are repeated digits that do not belong to the content. The answer is
    // still accepted, so this step tests the form of an event and not its signature.
    const std::string event =
        R"({"id":")" + std::string(64, '1') + R"(","pubkey":")" + kOwner +
        R"(","created_at":5,"kind":30621,"tags":[["d","p"]],"content":"","sig":")" +
        std::string(128, '2') + R"("})";
    struct Case {
        std::string body;
        std::size_t count;  // when parsed
        bool parses;
    };
    // The body must be exactly one JSON array. Surrounding whitespace is fine, but text after the
    // array, another top-level type or a single incomplete event rejects the whole answer.
    const std::vector<Case> cases = {
        {"[]", 0, true},
        {" [" + event + "] \n", 1, true},
        {"[" + event + "," + event + "]", 2, true},
        {"null", 0, false},
        {"{}", 0, false},
        {"[] x", 0, false},
        {"[{\"id\":1}]", 0, false},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        auto events = CheckedAnswer::check_events(c.body);
        // Stops the test on a mismatch, before root() is used on an answer that should not have
        // parsed.
        ASSERT_EQ(events.has_value(), c.parses) << c.body;
        if (events) {
            std::size_t count = 0;
            each_event(events->root(), [&count](nostr::JsonValue) { ++count; });
            EXPECT_EQ(count, c.count);
        }
    }
}

nostr::Event signed_event(const nostr::Keys& keys, std::uint64_t created_at, std::uint16_t kind,
                          Tags tags) {
    // Signing failures are not handled: value() throws and the test fails at once.
    return nostr::sign_event(keys, created_at, kind, std::move(tags), "").value();
}

TEST(ProjectHeadTest, NewestEventIsTheHeadAndTiesKeepTheRelayOrder) {
    // Fresh keys give different ids on each run, so the ids have no order to rely on. A tie
    // settled by id instead of position would fail one of the two comparisons below.
    const auto keys = nostr::Keys::generate();
    auto head = signed_event(keys, 10, 30621, {{"d", "p"}, {"name", "first"}});
    auto tie = signed_event(keys, 10, 30621, {{"d", "p"}, {"name", "second"}});
    auto older = signed_event(keys, 9, 30621, {{"d", "p"}});
    // Sends the events through JSON text and the answer check, as a relay's reply would go. A
    // comma is added once the text is longer than the opening bracket.
    auto newest = [](const std::vector<nostr::Event>& events) {
        std::string answer = "[";
        for (const auto& event : events)
            answer += (answer.size() > 1 ? "," : "") + nostr::to_json(event);
        auto checked = CheckedAnswer::check_events(answer + "]").value();
        return newest_event(checked.root());
    };
    // head and tie share timestamp 10, so whichever comes first wins; the older event at 9 never
    // does, even when it leads the list.
    EXPECT_EQ(newest({older, head, tie})->id, head.id);
    EXPECT_EQ(newest({tie, older, head})->id, tie.id);
    EXPECT_FALSE(newest({}));
}

TEST(ProjectRewriteTest, TimestampAndRebuild) {
    nostr::Event head;
    // Near the top of the range the new timestamp is the head's plus one. At the maximum there is
    // no later value, and the call must fail instead of wrapping to 0.
    head.created_at = std::numeric_limits<std::uint64_t>::max() - 1;
    EXPECT_EQ(next_timestamp(head).value(), std::numeric_limits<std::uint64_t>::max());
    head.created_at = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(outcome(next_timestamp(head)), "error: project timestamp cannot be advanced");

    // Rebuilding drops the auth tag and leaves the others in order, even the empty one. Content
    // and timestamp are taken over as given.
    auto rebuilt = rebuild_project("kept content", {{"d", "p"}, {"auth", "x"}, {}, {"t", "x"}}, 7);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->kind, 30621);
    EXPECT_EQ(rebuilt->content, "kept content");
    EXPECT_EQ(rebuilt->created_at, 7u);
    EXPECT_EQ(rebuilt->tags, (Tags{{"d", "p"}, {}, {"t", "x"}}));

    Tags full{{"d", "p"}};
    // Fills the project to exactly 64 members, r0 to r63. Adding one more still succeeds as a tag
    // edit; the cap is enforced only when the event is rebuilt.
    for (int i = 0; i < 64; ++i) full.push_back({"a", coord("r" + std::to_string(i))});
    auto added = tags_with_members(full, {{coord("new"), std::nullopt}}, "p");
    ASSERT_TRUE(added);
    EXPECT_EQ(outcome(rebuild_project("", *added, 1)),
              "error: envelope validation failed: invalid input: project exceeds member cap of "
              "64 (got 65) (rule: member-cap)");

    EXPECT_EQ(make_tag({"name", "v"}).value(), (nostr::Tag{"name", "v"}));
    // A new tag needs at least one part, although empty tags already in a head are carried along.
    EXPECT_EQ(outcome(make_tag({})), "error: tag construction failed: Empty tag");
}

TEST(ProjectEditTest, MembersAreAddedAndRemoved) {
    // Holds api twice and web with a third part, to show that members are matched by coordinate
    // alone. The auth tag stays through member edits; rebuild_project is what removes it.
    const Tags head{{"d", "p"},
                    {"auth", "o", "", "s"},
                    {"a", coord("api")},
                    {"t", "keep"},
                    {"a", coord("web"), "wss://hint"},
                    {"a", coord("api")}};
    auto member = [](std::string_view repo) {
        return cli::projects::expand_repo_coord(repo, kOwner).value();
    };

    // Only new members are appended, at the end, in order; the rest stays.
    auto added = tags_with_members(head, {member("api"), member("b"), member("c")}, "p");
    ASSERT_TRUE(added);
    Tags expected = head;
    expected.push_back({"a", coord("b")});
    expected.push_back({"a", coord("c")});
    EXPECT_EQ(*added, expected);
    // Some existing members among the requested ones are skipped, but if nothing new remains the
    // call is a conflict, so no unchanged project gets published.
    EXPECT_EQ(outcome(tags_with_members(head, {member("api"), member("web")}, "p")),
              "conflict: all requested repositories are already members of project \"p\"");

    // Every tag of a removed member goes, also a repeat or one with a hint.
    auto removed = tags_without_members(head, {member("api"), member("web"), member("api")}, "p");
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, (Tags{{"d", "p"}, {"auth", "o", "", "s"}, {"t", "keep"}}));
    // One unknown member fails the whole removal, even though api could have been removed.
    EXPECT_EQ(outcome(tags_without_members(head, {member("api"), member("gone")}, "p")),
              "not_found: project \"p\" does not contain member \"" + coord("gone") + "\"");
}

TEST(ProjectEditTest, MetadataIsReplacedOrCleared) {
    // Has two name tags, one early and one at the end, so that replacing and clearing have to deal
    // with repeats.
    const Tags head{{"d", "p"},
                    {"name", "old"},
                    {"auth", "x"},
                    {"description", "d1"},
                    {"a", coord("api")},
                    {"korvel-channel", "c"},
                    {"korvel-visibility", "listed"},
                    {"name", "twice"}};
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*edit)(MetadataEdit&);
        Tags expected;
    };
    // All tags of an edited field are removed first, then a new value, if there is one, goes to
    // the end. With name "n", both "old" and "twice" disappear and one name tag follows the
    // visibility. Fields that are not edited keep their place and their repeats. The auth tag is
    // missing from every expected list, so this edit drops it itself.
    const std::vector<Case> cases = {
        {"new description appended last, the rest in place",
         [](MetadataEdit& e) { e.description = "d2"; },
         {{"d", "p"},
          {"name", "old"},
          {"a", coord("api")},
          {"korvel-channel", "c"},
          {"korvel-visibility", "listed"},
          {"name", "twice"},
          {"description", "d2"}}},
        {"two names become one",
         [](MetadataEdit& e) { e.name = "n"; },
         {{"d", "p"},
          {"description", "d1"},
          {"a", coord("api")},
          {"korvel-channel", "c"},
          {"korvel-visibility", "listed"},
          {"name", "n"}}},
        {"visibility set, channel cleared",
         [](MetadataEdit& e) {
             e.clear_channel = true;
             e.visibility = "unlisted";
         },
         {{"d", "p"},
          {"name", "old"},
          {"description", "d1"},
          {"a", coord("api")},
          {"name", "twice"},
          {"korvel-visibility", "unlisted"}}},
        {"clearing an absent field still rewrites",
         [](MetadataEdit& e) { e.clear_name = true; },
         {{"d", "p"},
          {"description", "d1"},
          {"a", coord("api")},
          {"korvel-channel", "c"},
          {"korvel-visibility", "listed"}}},
    };
    for (const auto& c : cases) {
        MetadataEdit edit;
        c.edit(edit);
        // Clearing counts as a change just as setting does. Only an edit with nothing filled in,
        // checked after the loop, touches nothing.
        EXPECT_TRUE(edit.touches_anything());
        auto tags = tags_with_metadata(head, edit);
        ASSERT_TRUE(tags) << c.what;
        EXPECT_EQ(*tags, c.expected) << c.what;
    }
    EXPECT_FALSE(MetadataEdit{}.touches_anything());
}

TEST(ProjectSummaryTest, FieldsInOrderWithoutSignature) {
    nostr::Event head;
    head.id = std::string(64, '1');
    head.pubkey = kOwner;
    head.created_at = 5;
    head.kind = 30621;
    head.tags = {{"d", "p"}, {}, {"name", "\xC3\xA9"}};
    head.content = "c";
    head.sig = std::string(128, '2');
    // The keys are in alphabetical order, and the id is written as event_id. Non-ASCII text stays
    // as UTF-8 without escapes, and the empty tag is kept as [].
    EXPECT_EQ(project_summary(head), R"({"content":"c","created_at":5,"event_id":")" + head.id +
                                         R"(","kind":30621,"pubkey":")" + kOwner +
                                         R"(","tags":[["d","p"],[],["name","é"]]})");
}

}  // namespace
