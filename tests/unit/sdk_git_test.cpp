/*
 * Checks the builders for git events: repository announcements, patches, pull requests and their
 * updates, issues and status changes. Tests of accepted input fill a meta struct and compare the
 * complete tag list, so both the order and the lower-casing of keys are fixed. Tests of refused
 * input fix the order of the checks, often by passing several bad values at once or by repairing
 * them one at a time. The first tests cover the helpers for repository ids, commit ids and
 * repository coordinates whose error texts reappear in the builder tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/git.h"

namespace {

using namespace korvel::sdk;
using Tags = nostr::Tags;

// The tests pass keys and event ids in upper case and expect these lower-case forms in the tags.
// Each constant repeats a different letter, so a value that lands in the wrong tag shows up in the
// comparison.
const std::string kOwner(64, 'a');
const std::string kOwnerUpper(64, 'A');
const std::string kKey2(64, 'b');
const std::string kId(64, 'c');
// The two accepted commit id lengths: 40 digits for SHA-1 and 64 for SHA-256.
const std::string kCommit40(40, 'd');
const std::string kCommit64(64, 'e');

// Folds both outcomes into one string, so a table can mix accepted and refused cases. It also
// avoids calling error() on a result that holds an event.
std::string error_text(const std::expected<UnsignedEvent, SdkError>& result) {
    return result ? std::string("<ok>") : result.error().text();
}

TEST(GitChecksTest, RepoIdRulesInOrder) {
    struct Case {
        std::string repo_id;
        std::string error;  // empty: accepted
    };
    // 64 characters pass and 65 do not. A dot is an allowed character, so ".git" and "a..b" get
    // past the character rule and are stopped by rules of their own. The accented letter shows
    // that only ASCII letters count.
    const std::vector<Case> cases = {
        {"a.b-c_D9", ""},
        {std::string(64, 'r'), ""},
        {"", "repo_id must not be empty"},
        {std::string(65, 'r'), "repo_id exceeds 64 characters (got 65)"},
        // Length is reported before the bad character.
        {std::string(64, 'r') + " ", "repo_id exceeds 64 characters (got 65)"},
        {"a b", "repo_id may only contain [a-zA-Z0-9._-]"},
        {"r\xc3\xa9", "repo_id may only contain [a-zA-Z0-9._-]"},
        {".git", "repo_id must not start with a dot"},
        {"a..b", "repo_id must not contain '..'"},
    };
    for (const auto& c : cases) {
        auto checked = check_repo_id(c.repo_id);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << c.repo_id;
        } else {
            ASSERT_FALSE(checked) << c.repo_id;
            // Compares whole errors, so the kind must match as well as the words.
            EXPECT_EQ(checked.error(), SdkError::invalid_input(c.error));
        }
    }
}

TEST(GitChecksTest, CommitIdsAreFullLengthHex) {
    EXPECT_TRUE(check_commit_hex(kCommit40, "commit"));
    EXPECT_TRUE(check_commit_hex(kCommit64, "commit"));
    EXPECT_TRUE(check_commit_hex(std::string(40, 'F'), "commit"));
    // Lengths 41 and 63 lie between the two valid ones, which rules out a check by range. The
    // fourth value has 40 characters and fails only on its last letter.
    for (const std::string& bad : {std::string(39, 'a'), std::string(41, 'a'), std::string(63, 'a'),
                                   std::string(39, 'a') + "g", std::string()}) {
        auto checked = check_commit_hex(bad, "parent_commit");
        ASSERT_FALSE(checked) << bad;
        EXPECT_EQ(checked.error().text(),
                  "invalid input: parent_commit must be a full 40-character (SHA-1) or "
                  "64-character (SHA-256) hex "
                  "commit id (got \"" +
                      bad + "\")");
    }
}

TEST(GitChecksTest, RepoCoordLowerCasesOwnerAndChecksBoth) {
    // The value joins the announcement kind 30617, the owner in lower case and the repository id
    // with colons. Later tests expect this same string in their a tags.
    EXPECT_EQ(GitRepoCoord({kOwnerUpper, "repo"}).to_a_tag_value().value(),
              "30617:" + kOwner + ":repo");
    EXPECT_EQ(GitRepoCoord({"abc", "repo"}).to_a_tag_value().error().text(),
              "invalid input: repo owner must be a 64-character hex pubkey");
    EXPECT_EQ(GitRepoCoord({kOwner, ".x"}).to_a_tag_value().error().detail(),
              "repo_id must not start with a dot");
}

TEST(GitAnnouncementTest, TagsInOrder) {
    // Absent options and empty lists write no tag, which leaves the d tag alone.
    auto minimal =
        build_repo_announcement("repo", std::nullopt, std::nullopt, {}, std::nullopt, {});
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->kind, 30617);
    EXPECT_EQ(minimal->content, "");
    EXPECT_EQ(minimal->tags, (Tags{{"d", "repo"}}));

    auto full = build_repo_announcement("repo", std::string(), std::string("desc"),
                                        {"https://a", "git@b:c"}, std::string("http://"),
                                        {"ws://", "wss://r"});
    ASSERT_TRUE(full) << error_text(full);
    EXPECT_EQ(full->tags, (Tags{{"d", "repo"},
                                {"name", ""},
                                {"description", "desc"},
                                {"clone", "https://a", "git@b:c"},
                                {"web", "http://"},
                                {"relays", "ws://", "wss://r"}}));
}

TEST(GitAnnouncementTest, LimitsAndTexts) {
    using Urls = std::vector<std::string>;
    // The limit on names counts bytes: 65 characters of two bytes each make 130, which is over 128
    // and is reported as 130.
    const std::string twobyte65 = [] {
        std::string s;
        for (int i = 0; i < 65; ++i) s += "\xc3\xa9";
        return s;
    }();
    struct Case {
        // Each build is stored as a call and runs only in the loop below. The lambdas capture by
        // reference, so the locals they use must be declared before the table and outlive it.
        std::function<std::expected<UnsignedEvent, SdkError>()> build;
        std::string error;  // "<ok>" when accepted
    };
    const auto none = std::nullopt;
    // The rows come in pairs around the limits: 128 and 129 bytes for a name, 1024 and 1025 for a
    // description, 5 and 6 clone URLs, 10 and 11 relays. The eleven relays are also malformed, yet
    // the count is reported, so counting comes first.
    const std::vector<Case> cases = {
        {[&] { return build_repo_announcement("a..b", none, none, {}, none, {}); },
         "invalid input: repo_id must not contain '..'"},
        {[&] { return build_repo_announcement("r", std::string(128, 'n'), none, {}, none, {}); },
         "<ok>"},
        {[&] { return build_repo_announcement("r", std::string(129, 'n'), none, {}, none, {}); },
         "invalid input: name exceeds 128 characters (got 129)"},
        {[&] { return build_repo_announcement("r", twobyte65, none, {}, none, {}); },
         "invalid input: name exceeds 128 characters (got 130)"},
        {[&] { return build_repo_announcement("r", none, std::string(1024, 'x'), {}, none, {}); },
         "<ok>"},
        {[&] { return build_repo_announcement("r", none, std::string(1025, 'x'), {}, none, {}); },
         "invalid input: description exceeds 1024 characters (got 1025)"},
        {[&] { return build_repo_announcement("r", none, none, Urls(5, "u"), none, {}); }, "<ok>"},
        // Six URLs are refused before any URL is looked at.
        {[&] { return build_repo_announcement("r", none, none, Urls(6, ""), none, {}); },
         "invalid input: too many clone_urls (max 5, got 6)"},
        {[&] {
             // Both URLs are bad, the first too long and the second empty. The first is reported,
             // so URLs are checked in list order.
             return build_repo_announcement("r", none, none, {std::string(513, 'u'), ""}, none, {});
         },
         "invalid input: clone_url exceeds 512 characters (got 513)"},
        {[&] {
             return build_repo_announcement("r", none, none, {"u", ""}, none, {});
         },
         "invalid input: clone_url must not be empty"},
        {[&] { return build_repo_announcement("r", none, none, {}, std::string("HTTPS://x"), {}); },
         "invalid input: web_url must start with http:// or https:// (got \"HTTPS://x\")"},
        {[&] {
             // The prefix has 8 characters, so the length is 8 + 505 = 513, one over the limit.
             // The prefix is valid, which leaves length as the only fault.
             return build_repo_announcement("r", none, none, {}, "https://" + std::string(505, 'w'),
                                            {});
         },
         "invalid input: web_url exceeds 512 characters (got 513)"},
        {[&] { return build_repo_announcement("r", none, none, {}, none, Urls(10, "ws://")); },
         "<ok>"},
        {[&] { return build_repo_announcement("r", none, none, {}, none, Urls(11, "x")); },
         "invalid input: too many relays (max 10, got 11)"},
        {[&] { return build_repo_announcement("r", none, none, {}, none, {"wss:/x"}); },
         "invalid input: relay must start with ws:// or wss:// (got \"wss:/x\")"},
        {[&] {
             // The prefix has 6 characters, so the length is 6 + 251 = 257, one over the limit for
             // a relay.
             return build_repo_announcement("r", none, none, {}, none,
                                            {"wss://" + std::string(251, 'x')});
         },
         "invalid input: relay exceeds 256 characters (got 257)"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(error_text(cases[i].build()), cases[i].error) << "case " << i;
    }
}

TEST(GitAnnouncementTest, RewriteReplacesEveryDTag) {
    // Both old d tags are dropped and a single new one is put in front. The other tags keep their
    // order and all their items. More than one d tag would leave it unclear which repository the
    // event is about.
    auto event =
        build_repo_announcement_with_tags("repo", "kept",
                                          {{"d", "old"},
                                           {"name", "n"},
                                           {"d", "x"},
                                           {"korvel-protect", "refs/heads/main", "no-delete"}});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, 30617);
    EXPECT_EQ(event->content, "kept");
    EXPECT_EQ(
        event->tags,
        (Tags{{"d", "repo"}, {"name", "n"}, {"korvel-protect", "refs/heads/main", "no-delete"}}));
    // The id is checked here too, although the other tags are supplied ready made.
    EXPECT_EQ(error_text(build_repo_announcement_with_tags("", "", {})),
              "invalid input: repo_id must not be empty");
}

TEST(GitPatchTest, TagsInOrder) {
    // Optional fields are filled in here so that the expected list shows their relative order.
    GitPatchMeta meta;
    meta.euc = kCommit40;
    meta.recipients = {kOwnerUpper, kKey2};
    meta.reply_to = std::string(64, 'C');
    meta.root = true;
    // Unlike keys and event ids, a commit id keeps the case it was given. It is written twice,
    // once as commit and once as r.
    meta.commit = std::string(40, 'A');
    meta.parent_commit = kCommit64;
    meta.commit_pgp_sig = "sig";
    meta.committer = GitCommitter{"Ann", "ann@x", "1700000000", "-60"};
    // The owner gets a p tag from the coordinate, ahead of the listed recipients. The content
    // keeps its leading spaces and final newline: white space matters in a patch and must not be
    // trimmed.
    auto event = build_git_patch({kOwnerUpper, "repo"}, "  diff\n", meta);
    ASSERT_TRUE(event) << error_text(event);
    EXPECT_EQ(event->kind, 1617);
    EXPECT_EQ(event->content, "  diff\n");
    EXPECT_EQ(event->tags, (Tags{{"a", "30617:" + kOwner + ":repo"},
                                 {"r", kCommit40, "euc"},
                                 {"p", kOwner},
                                 {"p", kOwner},  // a recipient equal to the owner repeats it
                                 {"p", kKey2},
                                 {"e", kId, "", "reply"},
                                 {"t", "root"},
                                 {"commit", std::string(40, 'A')},
                                 {"r", std::string(40, 'A')},
                                 {"parent-commit", kCommit64},
                                 {"commit-pgp-sig", "sig"},
                                 {"committer", "Ann", "ann@x", "1700000000", "-60"}}));
}

TEST(GitPatchTest, ChecksInOrder) {
    const GitRepoCoord repo{kOwner, "repo"};
    const std::string empty_text =
        "invalid input: patch content must not be empty \xe2\x80\x94 refusing to publish an "
        "unappliable patch";
    // The content is only white space, including an ideographic space, and that counts as empty.
    EXPECT_EQ(error_text(build_git_patch(repo, " \n\t\xe3\x80\x80", {})), empty_text);
    // Emptiness is checked before size and before the coordinate.
    EXPECT_EQ(error_text(build_git_patch({"bad", "repo"}, "", {})), empty_text);
    // The limit for patches is 61440 bytes inclusive, lower than the 65536 that applies to pull
    // requests.
    EXPECT_EQ(error_text(build_git_patch(repo, std::string(61440, 'x'), {})), "<ok>");
    // The owner is bad as well, but size is reported, so it is checked before the coordinate. The
    // next case shortens the content and the owner error appears.
    EXPECT_EQ(error_text(build_git_patch({"bad", "repo"}, std::string(61441, 'x'), {})),
              "content exceeds maximum size of 61440 bytes (got 61441)");
    EXPECT_EQ(error_text(build_git_patch({"bad", "repo"}, "x", {})),
              "invalid input: repo owner must be a 64-character hex pubkey");

    // Each flag is fine alone; only the combination is refused.
    GitPatchMeta both;
    both.root = both.root_revision = true;
    EXPECT_EQ(error_text(build_git_patch(repo, "x", both)),
              "invalid input: patch cannot be both --root and --root-revision");

    // The euc tag is formed (and checked) before the recipients.
    GitPatchMeta meta;
    meta.euc = "123";
    // This stays wrong while euc is also wrong, and euc is reported. Each step below removes the
    // fault just seen and adds or uncovers the next one: recipient, then reply_to, then commit.
    meta.recipients = {"nope"};
    EXPECT_EQ(build_git_patch(repo, "x", meta).error().detail(),
              "euc must be a full 40-character (SHA-1) or 64-character (SHA-256) hex commit id "
              "(got \"123\")");
    meta.euc.reset();
    EXPECT_EQ(build_git_patch(repo, "x", meta).error().detail(),
              "recipient must be a 64-character hex pubkey");
    meta.recipients.clear();
    meta.reply_to = "x";
    EXPECT_EQ(build_git_patch(repo, "x", meta).error().detail(),
              "reply_to must be a 64-character hex string");
    meta.reply_to.reset();
    // One digit more than a SHA-1 id.
    meta.commit = std::string(41, 'a');
    EXPECT_EQ(build_git_patch(repo, "x", meta).error().detail(),
              "commit must be a full 40-character (SHA-1) or 64-character (SHA-256) hex commit id "
              "(got \"" +
                  std::string(41, 'a') + "\")");
}

TEST(GitPullRequestTest, TagsInOrder) {
    GitPullRequestMeta meta;
    meta.euc = kCommit40;
    meta.recipients = {kKey2};
    // Accepted in upper case without hyphens, and written to the h tag in lower case with hyphens.
    meta.channel_id = "6BA7B8109DAD11D180B400C04FD430C8";
    // A single space is a valid subject, because only the empty string is refused and nothing is
    // trimmed. The empty label below likewise gets its own t tag.
    meta.subject = " ";
    meta.labels = {"bug", ""};
    meta.commit = kCommit64;
    meta.clone_urls = {"https://a", "https://b"};
    meta.branch_name = "feature/x";
    meta.merge_base = kCommit40;
    meta.revision_of = std::string(64, 'C');
    // The r tag holds only the commit id here, without the "euc" marker that a patch adds. The h
    // tag follows the c tag although the channel is set early: the builder, not the order of
    // assignment, decides the order of tags.
    auto event = build_git_pull_request({kOwnerUpper, "repo"}, "desc", meta);
    ASSERT_TRUE(event) << error_text(event);
    EXPECT_EQ(event->kind, 1618);
    EXPECT_EQ(event->content, "desc");
    EXPECT_EQ(event->tags, (Tags{{"a", "30617:" + kOwner + ":repo"},
                                 {"r", kCommit40},
                                 {"p", kOwner},
                                 {"p", kKey2},
                                 {"subject", " "},
                                 {"t", "bug"},
                                 {"t", ""},
                                 {"c", kCommit64},
                                 {"h", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
                                 {"clone", "https://a", "https://b"},
                                 {"branch-name", "feature/x"},
                                 {"merge-base", kCommit40},
                                 {"e", kId}}));
}

TEST(GitPullRequestTest, ChecksInOrder) {
    const GitRepoCoord repo{kOwner, "repo"};
    // A minimal valid request: a subject, a commit and one clone URL. The cases below each change
    // it in one place.
    GitPullRequestMeta meta;
    meta.subject = "s";
    meta.commit = kCommit40;
    meta.clone_urls = {"u"};
    EXPECT_EQ(error_text(build_git_pull_request(repo, std::string(65536, 'x'), meta)), "<ok>");
    EXPECT_EQ(error_text(build_git_pull_request(repo, std::string(65537, 'x'), meta)),
              "content exceeds maximum size of 65536 bytes (got 65537)");

    // Works on a copy, so a change made for one case cannot leak into the next. The content is
    // empty, and the case with the 256-character subject shows that this is allowed.
    auto with = [&](auto change) {
        GitPullRequestMeta m = meta;
        change(m);
        return build_git_pull_request(repo, "", m);
    };
    EXPECT_EQ(error_text(with([](auto& m) { m.subject = ""; })),
              "invalid input: subject must not be empty");
    EXPECT_EQ(error_text(with([](auto& m) { m.subject = std::string(257, 's'); })),
              "invalid input: subject exceeds 256 characters (got 257)");
    EXPECT_EQ(error_text(with([](auto& m) { m.subject = std::string(256, 's'); })), "<ok>");
    // Only the first 25 characters are compared, enough to see which field was refused and by
    // which rule. The full wording is tested with check_commit_hex.
    EXPECT_EQ(with([](auto& m) { m.commit = "abc"; }).error().detail().substr(0, 25),
              "commit must be a full 40-");
    // Missing clone URLs are refused before the coordinate is looked at.
    EXPECT_EQ(build_git_pull_request({"bad", "repo"}, "",
                                     [&] {
                                         GitPullRequestMeta m = meta;
                                         m.clone_urls.clear();
                                         return m;
                                     }())
                  .error()
                  .detail(),
              "a pull request needs at least one --clone url where the tip commit can be fetched");
    // Compares just the part up to the colon. What follows it describes why the parse failed and
    // is left out of this test.
    EXPECT_EQ(with([](auto& m) { m.channel_id = "not-a-uuid"; }).error().detail().substr(0, 33),
              "channel_id must be a valid UUID: ");
    EXPECT_EQ(with([](auto& m) { m.merge_base = "x"; }).error().detail().substr(0, 29),
              "merge_base must be a full 40-");
    EXPECT_EQ(with([](auto& m) { m.revision_of = "x"; }).error().detail(),
              "revision_of must be a 64-character hex string");
}

TEST(GitPrUpdateTest, TagsAndChecks) {
    // The clone URL, the commit, the request's id and its author are filled in together with the
    // optional merge base, so that one comparison covers the full order.
    GitPrUpdateMeta meta;
    meta.euc = kCommit40;
    meta.recipients = {kKey2};
    meta.pr_event = std::string(64, 'C');
    meta.pr_author = std::string(64, 'B');
    meta.commit = kCommit40;
    meta.clone_urls = {"u"};
    meta.merge_base = kCommit64;
    // The id and author of the pull request go into upper-case E and P tags, which keeps the
    // author apart from the recipients in lower-case p tags. Here kKey2 appears in both. Both
    // values are passed in upper case and written in lower case.
    auto event = build_git_pr_update({kOwner, "repo"}, "t", meta);
    ASSERT_TRUE(event) << error_text(event);
    EXPECT_EQ(event->kind, 1619);
    EXPECT_EQ(event->tags, (Tags{{"a", "30617:" + kOwner + ":repo"},
                                 {"r", kCommit40},
                                 {"p", kOwner},
                                 {"p", kKey2},
                                 {"E", kId},
                                 {"P", kKey2},
                                 {"c", kCommit40},
                                 {"clone", "u"},
                                 {"merge-base", kCommit64}}));

    // Starts with two faults and repairs them in turn. The id is reported before the author, and
    // the missing clone URL only after both are valid.
    GitPrUpdateMeta bad = meta;
    bad.pr_event = "x";
    bad.pr_author = "y";
    EXPECT_EQ(build_git_pr_update({kOwner, "repo"}, "t", bad).error().detail(),
              "pr_event must be a 64-character hex string");
    bad.pr_event = kId;
    EXPECT_EQ(build_git_pr_update({kOwner, "repo"}, "t", bad).error().detail(),
              "pr_author must be a 64-character hex pubkey");
    bad.pr_author = kKey2;
    bad.clone_urls.clear();
    EXPECT_EQ(
        build_git_pr_update({kOwner, "repo"}, "t", bad).error().detail(),
        "a pull request update needs at least one --clone url where the tip commit can be fetched");
    // The clone list is still empty at this point, yet the size is reported, so content is
    // measured before the metadata is looked at.
    EXPECT_EQ(build_git_pr_update({kOwner, "repo"}, std::string(65537, 'x'), bad).error().kind(),
              SdkError::Kind::ContentTooLarge);
}

TEST(GitIssueTest, TagsAndChecks) {
    // The last argument lists labels first and recipients second, but in the event the p tags come
    // first, then the subject, then the t tags.
    auto event = build_git_issue({kOwnerUpper, "repo"}, "Subj", "body", {{"l1", "l2"}, {kKey2}});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, 1621);
    EXPECT_EQ(event->content, "body");
    EXPECT_EQ(event->tags, (Tags{{"a", "30617:" + kOwner + ":repo"},
                                 {"p", kOwner},
                                 {"p", kKey2},
                                 {"subject", "Subj"},
                                 {"t", "l1"},
                                 {"t", "l2"}}));
    // The owner is bad too, so the subject is checked before the coordinate. With oversized
    // content added in the next case, the size error comes ahead of both.
    EXPECT_EQ(error_text(build_git_issue({"bad", "repo"}, "", "b", {})),
              "invalid input: subject must not be empty");
    EXPECT_EQ(error_text(build_git_issue({"bad", "repo"}, "", std::string(65537, 'b'), {})),
              "content exceeds maximum size of 65536 bytes (got 65537)");
}

TEST(GitStatusTest, AppliedStatusTags) {
    GitStatusMeta meta;
    meta.root_event = std::string(64, 'C');
    // Written as a second e tag marked "reply", after the one marked "root". The markers are what
    // tell the two apart.
    meta.accepted_revision_root = kKey2;
    meta.repo = GitRepoCoord{kOwnerUpper, "repo"};
    meta.euc = kCommit40;
    // The same key as the repository owner, yet a single p tag is expected, where a patch with the
    // same recipient writes two.
    meta.recipients = {kOwnerUpper};
    // The three forms of a patch reference. A bare id gives a q tag with one value, a trailing
    // colon adds an empty relay hint, and the full form adds the relay and the key in lower case.
    meta.applied_patches = {GitAppliedPatchRef::parse(kId), GitAppliedPatchRef::parse(kId + ":"),
                            GitAppliedPatchRef::parse(kId + ":wss://r:" + kOwnerUpper)};
    meta.merge_commit = kCommit64;
    // These share one tag and then each gets an r tag too. The merge commit is treated the same
    // way, with its own tag followed by an r tag. The upper-case id keeps its case.
    meta.applied_as_commits = {kCommit40, std::string(40, 'F')};
    auto event = build_git_status(kGitStatusApplied, "merged", meta);
    ASSERT_TRUE(event) << error_text(event);
    EXPECT_EQ(event->kind, 1631);
    EXPECT_EQ(event->content, "merged");
    EXPECT_EQ(event->tags, (Tags{{"e", kId, "", "root"},
                                 {"e", kKey2, "", "reply"},
                                 {"p", kOwner},
                                 {"a", "30617:" + kOwner + ":repo"},
                                 {"r", kCommit40},
                                 {"q", kId},
                                 {"q", kId, ""},
                                 {"q", kId, "wss://r", kOwner},
                                 {"merge-commit", kCommit64},
                                 {"r", kCommit64},
                                 {"applied-as-commits", kCommit40, std::string(40, 'F')},
                                 {"r", kCommit40},
                                 {"r", std::string(40, 'F')}}));
}

TEST(GitStatusTest, KindsAndChecks) {
    GitStatusMeta meta;
    meta.root_event = kId;
    // Codes 0 to 3 map to kinds 1630 to 1633. With nothing but the root event set, the root e tag
    // is the only one written.
    for (std::uint8_t code = 0; code < 4; ++code) {
        auto event = build_git_status(code, "", meta);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, 1630 + code);
        EXPECT_EQ(event->tags, (Tags{{"e", kId, "", "root"}}));
    }

    // Applies one change to a copy of the minimal meta, so the cases stay independent. The status
    // code is a parameter because some fields are valid for one status alone.
    auto with = [&](std::uint8_t code, auto change) {
        GitStatusMeta m = meta;
        change(m);
        return error_text(build_git_status(code, "", m));
    };
    const std::string only_applied =
        "invalid input: applied_patches/merge_commit/applied_as_commits only apply to the "
        "merged/resolved status";
    // Codes 0, 2 and 3 are each tried with a different one of the three fields. The remaining
    // cases use code 1, which accepts these fields, so they reach the checks on the values
    // themselves.
    EXPECT_EQ(with(0, [](auto& m) { m.merge_commit = kCommit40; }), only_applied);
    EXPECT_EQ(with(2, [](auto& m) { m.applied_as_commits = {kCommit40}; }), only_applied);
    EXPECT_EQ(with(3, [](auto& m) { m.applied_patches = {GitAppliedPatchRef::parse(kId)}; }),
              only_applied);
    EXPECT_EQ(with(1, [](auto& m) { m.root_event = "x"; }),
              "invalid input: root_event must be a 64-character hex string");
    EXPECT_EQ(with(1,
                   [](auto& m) {
                       // Built directly instead of through parse, which makes it possible to set
                       // combinations that the text form cannot express.
                       m.applied_patches = {GitAppliedPatchRef{"x", std::nullopt, std::nullopt}};
                   }),
              "invalid input: applied_patch must be a 64-character hex string");
    EXPECT_EQ(with(1,
                   [](auto& m) {
                       // The tag is positional: without a relay the key would land in the relay's
                       // place, so this combination is refused. An empty relay string would still
                       // count as a hint.
                       m.applied_patches = {GitAppliedPatchRef{kId, std::nullopt, kOwner}};
                   }),
              "invalid input: applied_patch pubkey hint requires a relay-url hint");
    EXPECT_EQ(with(1,
                   [](auto& m) {
                       m.applied_patches = {GitAppliedPatchRef{kId, "r", "zz"}};
                   }),
              "invalid input: applied_patch pubkey must be a 64-character hex pubkey");
    // Every applied-as commit is checked before their tags are formed.
    EXPECT_EQ(with(1,
                   [](auto& m) {
                       // The first commit is valid and the second is not, so checking just the
                       // first would miss it.
                       m.applied_as_commits = {kCommit40, "bad"};
                   }),
              "invalid input: applied_as_commit must be a full 40-character (SHA-1) or "
              "64-character (SHA-256) hex "
              "commit id (got \"bad\")");
    // The meta is left at its defaults, so this also shows that size is checked before the root
    // event.
    EXPECT_EQ(error_text(build_git_status(1, std::string(65537, 'x'), {})),
              "content exceeds maximum size of 65536 bytes (got 65537)");
}

TEST(GitAppliedPatchRefTest, ParsesHints) {
    const std::string upper(64, 'F');
    const std::string lower(64, 'f');
    struct Case {
        std::string text;
        GitAppliedPatchRef expected;
    };
    const std::vector<Case> cases = {
        {"abc", {"abc", std::nullopt, std::nullopt}},
        {"abc:", {"abc", "", std::nullopt}},
        {"abc:wss://r:7447", {"abc", "wss://r:7447", std::nullopt}},
        {"abc:wss://r:" + upper, {"abc", "wss://r", lower}},
        {"abc::" + lower, {"abc", "", lower}},
        {"abc:" + lower, {"abc", lower, std::nullopt}},
        {"abc:wss://r:" + lower + "0", {"abc", "wss://r:" + lower + "0", std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(GitAppliedPatchRef::parse(c.text), c.expected) << c.text;
}

}  // namespace
