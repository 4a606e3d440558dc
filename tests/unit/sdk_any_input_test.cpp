// Every public builder, fed broken UTF-8, oversized and empty texts in one
// argument at a time, answers with an event or an SdkError: it never throws
// or crashes, and neither does signing and writing out what it built.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nostr/event.h"
#include "nostr/keys.h"
#include "sdk/channel.h"
#include "sdk/channel_name.h"
#include "sdk/git.h"
#include "sdk/identity.h"
#include "sdk/message.h"
#include "sdk/message_diff.h"
#include "sdk/message_reaction.h"
#include "sdk/moderation.h"
#include "sdk/profile.h"
#include "sdk/project.h"

namespace korvel::sdk {
namespace {

using S = std::string;
using Opt = std::optional<std::string>;

const Uuid kChannel{};
// Keys and event ids are 64 hex digits and commits are 40. Where one text goes to two arguments at
// once, a row's good value has to fit both, so the lengths decide which of these constants it can
// use.
const S kKey(64, 'a');
// A second key, so that the archive replacement row can name a target and a replacement that
// differ.
const S kOtherKey(64, 'b');
const S kId(64, 'c');
const S kCommit(40, 'd');
const S kUrl = "https://example.com/x.png";

nostr::Bytes32 event_id() {
    nostr::Bytes32 id;
    id.fill(0x11);
    return id;
}

// Sets only what the diff rows need to build an event. A row that tests another field starts from
// this value and changes it through with().
DiffMeta diff_meta() {
    DiffMeta meta;
    meta.repo_url = "https://example.com/repo";
    meta.commit_sha = kCommit;
    return meta;
}

// This and the two functions below serve the same end for pull requests, their updates and
// statuses: each returns a fresh value that builds as it is, so a refusal in a row comes from the
// field the row has changed.
GitPullRequestMeta pull_request_meta() {
    GitPullRequestMeta meta;
    meta.subject = "subject";
    meta.commit = kCommit;
    meta.clone_urls = {"https://example.com/repo.git"};
    return meta;
}

GitPrUpdateMeta pr_update_meta() {
    GitPrUpdateMeta meta;
    meta.pr_event = kId;
    meta.pr_author = kKey;
    meta.commit = kCommit;
    meta.clone_urls = {"https://example.com/repo.git"};
    return meta;
}

GitStatusMeta status_meta() {
    GitStatusMeta meta;
    meta.root_event = kId;
    return meta;
}

// The same builder with one changed field of its metadata.
template <typename Meta, typename Change>
Meta with(Meta meta, Change change) {
    // meta is taken by value, so the change works on a copy that belongs to this call. The
    // callback must take its argument by reference, as the rows do with auto&, or the change would
    // be lost.
    change(meta);
    return meta;
}

struct Row {
    const char* name;
    // Without it a row could refuse everything because of a mistake in its fixed arguments, and
    // the broken inputs would then prove nothing.
    S good;  // a value with which the row builds an event
    // Gives each row the same signature, whatever arguments its builder takes, so one loop can run
    // them all.
    std::function<BuildResult(const S&)> build;
};

// Each row places the text in one argument; the others are valid.
std::vector<Row> rows() {
    // These locals are gone when rows() returns, while the lambdas live on in the table. The rows
    // that use them therefore capture by copy; a capture by reference would dangle. The inner
    // lambdas given to with() may capture by reference, since they run before the row's call ends.
    const GitRepoCoord repo{kKey, "repo"};
    const nostr::Bytes32 id = event_id();
    const auto none = std::nullopt;
    return {
        // Channels and membership.
        {"topic", "t", [](const S& s) { return build_set_topic(kChannel, s); }},
        {"purpose", "p", [](const S& s) { return build_set_purpose(kChannel, s); }},
        {"canvas", "c", [](const S& s) { return build_set_canvas(kChannel, s); }},
        {"add member", kKey,
         [](const S& s) { return build_add_member(kChannel, s, MemberRole::Admin); }},
        {"remove member", kKey, [](const S& s) { return build_remove_member(kChannel, s); }},
        {"dm add member", kKey, [](const S& s) { return build_dm_add_member(kChannel, s); }},
        {"create name", "n",
         [=](const S& s) { return build_create_channel(kChannel, s, none, none, none, none); }},
        {"create about", "a",
         [](const S& s) {
             // Fills each optional argument, where the row before it leaves them all out, so both
             // shapes of the call are covered.
             return build_create_channel(kChannel, "n", ChannelVisibility::Private,
                                         ChannelType::Forum, s, 60);
         }},
        {"update name", "n",
         [=](const S& s) {
             // The three update rows each use another state of the lifetime change: cleared here,
             // then unchanged, then set to 5.
             return build_update_channel(kChannel, s, none, none, TtlChange::cleared());
         }},
        {"update about", "a",
         [=](const S& s) {
             return build_update_channel(kChannel, none, s, none, TtlChange::unchanged());
         }},
        {"update visibility", "open",
         [=](const S& s) {
             return build_update_channel(kChannel, none, none, s, TtlChange::set(5));
         }},
        // Messages, threads, reactions and diffs.
        {"message", "m",
         [](const S& s) { return build_message(kChannel, s, std::nullopt, {}, false, {}); }},
        {"message mention", kKey,
         [=](const S& s) {
             // The text is the one mention in the list, and the named vector lives until the
             // builder has returned.
             const std::vector<S> mentions{s};
             return build_message(kChannel, "m", Thread{id, id}, mentions, true, {});
         }},
        {"message attachment", "imeta",
         [](const S& s) {
             // The text is both the name and the value of the attachment tag. The good value imeta
             // is accepted in both places.
             const std::vector<std::vector<S>> attachments{{s, s}};
             return build_message(kChannel, "m", std::nullopt, {}, false, attachments);
         }},
        {"forum post", "p", [](const S& s) { return build_forum_post(kChannel, s, {}, {}); }},
        {"forum comment", "c",
         [=](const S& s) {
             return build_forum_comment(kChannel, s, Thread{id, id}, {}, {});
         }},
        {"edit", "e", [=](const S& s) { return build_edit(kChannel, id, s); }},
        {"delete reasons", "r",
         [=](const S& s) {
             // Both texts of the options get the input at once; the event and the channel stay
             // valid.
             return build_delete_message_with_options(kChannel, id, {kChannel, s, s});
         }},
        {"diff", "d",
         [](const S& s) { return build_diff_message(kChannel, s, diff_meta(), std::nullopt); }},
        {"diff repo", "https://r",
         [](const S& s) {
             return build_diff_message(
                 kChannel, "d", with(diff_meta(), [&](auto& m) { m.repo_url = s; }), std::nullopt);
         }},
        {"diff commit", kCommit,
         [](const S& s) {
             return build_diff_message(kChannel, "d",
                                       with(diff_meta(), [&](auto& m) { m.commit_sha = s; }),
                                       std::nullopt);
         }},
        {"diff texts", "x",
         [](const S& s) {
             return build_diff_message(kChannel, "d",
                                       with(diff_meta(),
                                            [&](auto& m) {
                                                // One input goes to four fields in a single row.
                                                // This is enough for the aim of the test, which asks
                                                // whether anything throws and not which field was
                                                // refused.
                                                m.file = m.language = m.description = m.alt = s;
                                                // The letters in front keep the two branch names
                                                // different and never empty. For the good value x
                                                // they are ax and bx; for the empty input they are a
                                                // and b.
                                                m.branch = {{"a" + s, "b" + s}};
                                            }),
                                       std::nullopt);
         }},
        {"reaction", "+", [=](const S& s) { return build_reaction(id, s); }},
        {"emoji shortcode", "party",
         [=](const S& s) { return build_custom_emoji_reaction(id, s, kUrl); }},
        {"emoji url", kUrl,
         [=](const S& s) { return build_custom_emoji_reaction(id, "party", s); }},
        // Moderation.
        {"ban", kKey, [=](const S& s) { return build_moderation_ban(s, 5, none); }},
        {"ban reason", "r", [](const S& s) { return build_moderation_ban(kKey, 5, s); }},
        {"unban", kKey, [](const S& s) { return build_moderation_unban(s); }},
        {"timeout", kKey, [=](const S& s) { return build_moderation_timeout(s, 9, none); }},
        {"timeout reason", "r", [](const S& s) { return build_moderation_timeout(kKey, 9, s); }},
        {"untimeout", kKey, [](const S& s) { return build_moderation_untimeout(s); }},
        {"resolve report", kId,
         [=](const S& s) { return build_moderation_resolve_report(s, "resolved", "ban", none); }},
        {"resolve status", "dismissed",
         [=](const S& s) { return build_moderation_resolve_report(kId, s, "kick", none); }},
        {"resolve action", "escalate",
         [=](const S& s) { return build_moderation_resolve_report(kId, "resolved", s, none); }},
        {"resolve reason", "r",
         [](const S& s) { return build_moderation_resolve_report(kId, "resolved", "ban", s); }},
        // Profiles, notes, contacts, presence, statuses and emoji sets.
        {"profile", "p", [](const S& s) { return BuildResult(build_profile(s, s, s, s, s)); }},
        {"note", "n", [=](const S& s) { return build_note(s, id); }},
        {"contact key", kKey,
         [=](const S& s) {
             // Only the key varies here, and the relay and petname are absent. The next row does
             // the opposite: a valid key with the text in both optional places.
             const std::vector<Contact> contacts{{s, none, none}};
             return build_contact_list(contacts);
         }},
        {"contact relay and petname", "x",
         [](const S& s) {
             const std::vector<Contact> contacts{{kKey, s, s}};
             return build_contact_list(contacts);
         }},
        {"presence", "away", [](const S& s) { return build_presence_update(s); }},
        {"user status", "busy", [](const S& s) { return build_user_status(s, s); }},
        {"emoji set shortcode", "party",
         [](const S& s) {
             // The shortcode is tested with a good URL here, and the URL with a good shortcode in
             // the next row, so neither fault can hide the other.
             const std::vector<CustomEmoji> emoji{{s, kUrl}};
             return build_custom_emoji_set(emoji);
         }},
        {"emoji set url", kUrl,
         [](const S& s) {
             const std::vector<CustomEmoji> emoji{{"party", s}};
             return build_custom_emoji_set(emoji);
         }},
        // Git.
        {"repo id", "repo",
         [=](const S& s) { return build_repo_announcement(s, none, none, {}, none, {}); }},
        {"repo texts", "x",
         [=](const S& s) { return build_repo_announcement("repo", s, s, {s}, none, {}); }},
        {"repo web url and relay", "wss://r",
         [](const S& s) {
             return build_repo_announcement("repo", Opt{}, Opt{}, {}, "https://" + s, {s});
         }},
        {"repo with tags", "x",
         [](const S& s) {
             // The text is the content as well as the name and value of the only extra tag.
             return build_repo_announcement_with_tags("repo", s, {{s, s}});
         }},
        {"patch", "diff", [=](const S& s) { return build_git_patch(repo, s, GitPatchMeta{}); }},
        {"patch owner", kKey,
         [](const S& s) {
             return build_git_patch({s, "repo"}, "diff", GitPatchMeta{});
         }},
        {"patch repo id", "repo",
         [](const S& s) {
             return build_git_patch({kKey, s}, "diff", GitPatchMeta{});
         }},
        {"patch meta", kCommit,
         [=](const S& s) {
             GitPatchMeta meta;
             // All three fields take the same text, so the good value is a commit of 40 digits.
             meta.euc = meta.commit = meta.parent_commit = s;
             return build_git_patch(repo, "diff", meta);
         }},
        {"patch reply and recipient", kId,
         [=](const S& s) {
             GitPatchMeta meta;
             // An event id and a recipient's key are both 64 hex digits, so kId is a good value
             // for the two of them.
             meta.reply_to = s;
             meta.recipients = {s};
             return build_git_patch(repo, "diff", meta);
         }},
        {"patch signature and committer", "x",
         [=](const S& s) {
             GitPatchMeta meta;
             meta.commit_pgp_sig = s;
             // The signature and all four parts of the committer get the text. The good value x
             // shows that none of them needs a special form.
             meta.committer = GitCommitter{s, s, s, s};
             return build_git_patch(repo, "diff", meta);
         }},
        {"pull request", "d",
         [=](const S& s) { return build_git_pull_request(repo, s, pull_request_meta()); }},
        {"pull request texts", "x",
         [=](const S& s) {
             return build_git_pull_request(repo, "d", with(pull_request_meta(), [&](auto& m) {
                                               // The text replaces the sample clone URL too. Since
                                               // x must build an event, clone URLs are not required
                                               // to look like URLs here.
                                               m.subject = s;
                                               m.labels = {s};
                                               m.clone_urls = {s};
                                               m.branch_name = s;
                                           }));
         }},
        {"pull request ids", kCommit,
         [=](const S& s) {
             return build_git_pull_request(repo, "d", with(pull_request_meta(), [&](auto& m) {
                                               m.commit = s;
                                               m.merge_base = s;
                                           }));
         }},
        {"pull request channel", "0190b0f4-0000-7000-8000-000000000001",
         [=](const S& s) {
             // The channel is given as text in this metadata, not as a Uuid like kChannel, so it
             // can be malformed and the good value must be a complete UUID.
             return build_git_pull_request(
                 repo, "d", with(pull_request_meta(), [&](auto& m) { m.channel_id = s; }));
         }},
        {"pr update", "t",
         [=](const S& s) { return build_git_pr_update(repo, s, pr_update_meta()); }},
        {"pr update ids", kId,
         [=](const S& s) {
             return build_git_pr_update(repo, "t", with(pr_update_meta(), [&](auto& m) {
                                            // Event and author are both 64 hex digits, which lets
                                            // one input serve both.
                                            m.pr_event = s;
                                            m.pr_author = s;
                                        }));
         }},
        {"issue", "x",
         [=](const S& s) {
             // The text appears three times: in two arguments and as the only entry of the first
             // list in the metadata.
             return build_git_issue(repo, s, s, GitIssueMeta{{s}, {}});
         }},
        {"status", "t",
         [](const S& s) { return build_git_status(kGitStatusOpen, s, status_meta()); }},
        {"status root", kId,
         [](const S& s) {
             return build_git_status(kGitStatusClosed, "t",
                                     with(status_meta(), [&](auto& m) { m.root_event = s; }));
         }},
        {"status applied", kId + ":wss://r:" + kKey,
         [](const S& s) {
             // The good value joins an event id, a relay and a key with colons, and the relay has
             // a colon of its own. The parsed value goes into the list without a check, so a
             // malformed text is left for the builder to answer.
             return build_git_status(kGitStatusApplied, "t", with(status_meta(), [&](auto& m) {
                                         m.applied_patches = {GitAppliedPatchRef::parse(s)};
                                     }));
         }},
        {"status commits", kCommit,
         [](const S& s) {
             return build_git_status(kGitStatusApplied, "t", with(status_meta(), [&](auto& m) {
                                         // As with the patch, one 40-digit commit is good for each
                                         // of the fields, including the single entry of the commit
                                         // list.
                                         m.euc = m.merge_commit = s;
                                         m.applied_as_commits = {s};
                                     }));
         }},
        // Projects and workflows.
        {"project slug", "s",
         [](const S& s) { return build_project(s, Opt{}, Opt{}, {}, Opt{}, Opt{}); }},
        {"project texts", "x",
         [](const S& s) { return build_project("s", s, s, {}, Opt{}, Opt{}); }},
        {"project channel", "0190b0f4-0000-7000-8000-000000000001",
         [](const S& s) { return build_project("s", Opt{}, Opt{}, {}, s, Opt{}); }},
        {"project visibility", "unlisted",
         [](const S& s) { return build_project("s", Opt{}, Opt{}, {}, Opt{}, s); }},
        {"project member", "30617:" + kKey + ":repo",
         [](const S& s) -> BuildResult {
             auto member = ProjectMemberCoord::parse_full(s);
             // Here parsing can fail before there is anything to build. Its error is passed on as
             // the row's result and counts as a refusal like any other. The lambda names its
             // return type because the two return statements have different types.
             if (!member) return std::unexpected(member.error());
             // The relay gets the whole input, not a part of it. For the good value this is the
             // coordinate itself, which the builder must accept as a relay text.
             member->relay = s;
             return build_project("s", Opt{}, Opt{}, {*member}, Opt{}, Opt{});
         }},
        {"project with tags", "x",
         [](const S& s) {
             // The text is the content and the value of both the d tag and the name tag, so the id
             // is broken together with the rest.
             return build_project_with_tags(s, {{"d", s}, {"name", s}});
         }},
        {"project with member tag", "30617:" + kKey + ":repo",
         [](const S& s) {
             // The d tag is fixed and valid, so what varies is the member tag: the text is its
             // coordinate and the item after it.
             return build_project_with_tags("", {{"d", "s"}, {"a", s, s}});
         }},
        {"workflow", "w", [](const S& s) { return build_workflow_update(kChannel, kChannel, s); }},
        {"workflow delete", kKey, [](const S& s) { return build_workflow_delete(s, kChannel); }},
        {"workflow approval", kId, [](const S& s) { return build_workflow_approval(s, true, s); }},
        {"delete addressable", "d",
         [](const S& s) { return build_delete_addressable(30620, kKey, s); }},
        {"delete addressable key", kKey,
         [](const S& s) { return build_delete_addressable(30620, s, "d"); }},
        // Identity archive requests and observer frames.
        {"archive", kKey,
         [=](const S& s) { return build_archive_identity_request(s, "n", none, none, none); }},
        {"archive texts", "r",
         [=](const S& s) { return build_archive_identity_request(kKey, s, s, none, none); }},
        {"archive replacement", kKey,
         [=](const S& s) { return build_archive_identity_request(kOtherKey, "n", none, s, none); }},
        {"archive auth", kKey,
         [=](const S& s) {
             // The text fills the second and third items of the auth tag, between a fixed name and
             // a last item of 128 hex digits. The good value kKey is accepted in both.
             return build_archive_identity_request(kKey, "n", none, none,
                                                   AuthTagStrings{"auth", s, s, S(128, 'b')});
         }},
        {"unarchive", kKey,
         [](const S& s) { return build_unarchive_identity_request(s, s, s, std::nullopt); }},
        {"observer keys", kKey,
         [](const S& s) { return build_agent_observer_frame(s, s, "control", S(200, 'A')); }},
        {"observer frame", "telemetry",
         [](const S& s) { return build_agent_observer_frame(kKey, kKey, s, S(200, 'A')); }},
        {"observer content", S(200, 'A'),
         [](const S& s) { return build_agent_observer_frame(kKey, kKey, "telemetry", s); }},
    };
}

TEST(SdkAnyInput, EveryBuilderAnswersWithAnEventOrAnError) {
    // The short ones are each broken in another way: 0xFF never occurs in UTF-8, and 0xC3 opens a
    // two-byte character that does not come, alone or after a good letter. The NUL is built with a
    // count, because the literal "\0" would give an empty string. 70,000 bytes is more than a
    // 16-bit length can hold.
    const std::vector<S> inputs = {
        "",
        "\xff",
        "\xc3",
        "a\xc3",
        "\xed\xa0\x80",      // a UTF-16 surrogate
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "\xc0\x80",          // an overlong NUL
        S(1, '\0'),
        " \t\n",
        S(70'000, 'a'),
        S(70'000, '\xff'),
        S(70'000, '\xc3'),
        [] {
            // Each step adds two bytes, so this is 70,000 bytes again but valid UTF-8 with 35,000
            // characters. It reaches the size limits without being refused for its encoding, and a
            // cut at an odd byte would split a character.
            S text;
            for (int i = 0; i < 35'000; ++i) text += "\xc3\xa9";
            return text;
        }(),
    };
    // A new key for each run is enough, as no id or signature is compared with a fixed value.
    const nostr::Keys keys = nostr::Keys::generate();
    // Signing checks the texts; a signed event is written out as JSON.
    auto build_and_sign = [&](const Row& row, const S& input) {
        // True means that the builder made an event, false that it refused. What signing says does
        // not change the result.
        BuildResult built = row.build(input);
        if (!built) return false;
        auto event = nostr::sign_event(keys, 1, built->kind, built->tags, built->content);
        // Signing may still refuse a text that the builder let through, and that is no failure.
        // Only a signed event is written out, and then the JSON must not be empty.
        if (event) {
            EXPECT_FALSE(nostr::to_json(*event).empty());
        }
        return true;
    };

    for (const Row& row : rows()) {
        // If the good value throws, the assignment never happens and built stays false, so the
        // check after it reports the row as well.
        bool built = false;
        EXPECT_NO_THROW(built = build_and_sign(row, row.good)) << row.name;
        EXPECT_TRUE(built) << row.name << " refuses its good value";
        // The result is ignored on purpose: for these inputs an event and an error are equally
        // right, and only an exception fails the check.
        for (const S& input : inputs) {
            // A failure prints the size and the first eight bytes in escaped form, so an input of
            // 70,000 bytes does not flood the log. substr is fine for the empty input too, since
            // position 0 is then its end.
            EXPECT_NO_THROW(build_and_sign(row, input))
                << row.name << " with " << input.size() << " bytes starting "
                << ::testing::PrintToString(input.substr(0, 8));
        }
    }
}

}  // namespace
}  // namespace korvel::sdk
