/*
 * Declares the command line of the message verbs and does none of their work. Each verb is tied to
 * an options struct and to the run function that receives it, and each option names the struct
 * field it fills through a member pointer. register_messages is the entry point and hands the same
 * group to one helper per family of verbs. Checks that need more than the field's type are left to
 * the run functions.
 */
#include "cli/commands/messages/messages.h"

namespace korvel::cli::messages {

namespace {

// The template argument, the member pointers and the first parameter of run_send must name the
// same struct. The result is bound by reference because options declared on a copy would not
// belong to the verb in the group.
void register_send(Group& group) {
    auto& send = group.subcommand<SendOptions>("send", "Send a message to a channel", &run_send);
    send.option("--channel", &SendOptions::channel)
        .help("Channel UUID (from 'korvel channels list')");
    send.option("--content", &SendOptions::content)
        .help("Message text — supports @mentions and markdown. Use '-' to read from stdin");
    send.option("--kind", &SendOptions::kind).help("Nostr event kind (default: channel default)");
    send.option("--reply-to", &SendOptions::reply_to)
        .help("Event ID to reply to (creates a thread)");
    send.flag("--broadcast", &SendOptions::broadcast).help("Also publish to the Nostr network");
    // Bound to a vector, so one message can carry several files. The option of the same name in
    // send-diff is a single path inside a repository and attaches nothing.
    send.option("--file", &SendOptions::files)
        .value_name("FILES")
        .help("Attach file(s) — uploads and includes as imeta tags");
    // The help states the rule that resolve_names_to_pubkeys applies. The limit of
    // kMaxMessageMentions different keys is not in the help and shows only in the error.
    send.option("--mention", &SendOptions::mentions)
        .value_name("MENTIONS")
        .help(
            "Pubkey to mention (hex or npub; repeatable). Supplying any explicit identity permits unresolved or ambiguous @Name text as presentation-only; uniquely resolved member names still notify");
    // Raw strings let the examples keep their double quotes unescaped.
    send.examples({
        R"(korvel messages send --channel <UUID> --content "hello")",
        R"(korvel messages send --channel <UUID> --content "@alice check this")",
        R"(echo "hello from stdin" | korvel messages send --channel <UUID> --content -)",
    });
}

// Only declares where the values go: the repository, commit and branch values are plain text at
// this point, with no check of their form.
void register_send_diff(Group& group) {
    auto& diff = group.subcommand<SendDiffOptions>(
        "send-diff", "Send a code diff / patch to a channel", &run_send_diff);
    diff.option("--channel", &SendDiffOptions::channel).help("Channel UUID");
    diff.option("--diff", &SendDiffOptions::diff)
        .help("Diff/patch content (use '-' to read from stdin)");
    diff.option("--repo", &SendDiffOptions::repo)
        .help("Repository URL (e.g. https://git.example.com/org/repo)");
    diff.option("--commit", &SendDiffOptions::commit).help("Commit SHA");
    diff.option("--file", &SendDiffOptions::file).help("Single file path within the repo");
    diff.option("--parent-commit", &SendDiffOptions::parent_commit)
        .help("Parent commit SHA for three-way diff context");
    diff.option("--source-branch", &SendDiffOptions::source_branch).help("Source branch name");
    diff.option("--target-branch", &SendDiffOptions::target_branch).help("Target branch name");
    // The field is an unsigned 32-bit number, unlike its neighbours, which are text.
    diff.option("--pr", &SendDiffOptions::pr).help("Pull request number");
    diff.option("--lang", &SendDiffOptions::lang)
        .help("Language hint (auto-detected from file extension if omitted)");
    diff.option("--description", &SendDiffOptions::description)
        .help("Human-readable description of the change");
    diff.option("--reply-to", &SendDiffOptions::reply_to)
        .help("Event ID to reply to (creates a thread)");
}

// Grouped because both verbs act on an existing message named by --event alone, without a
// --channel option.
void register_edit_delete(Group& group) {
    auto& edit = group.subcommand<EditOptions>("edit", "Edit a previously sent message", &run_edit);
    edit.option("--event", &EditOptions::event)
        .help("Event ID of the message to edit (64-char hex)");
    edit.option("--content", &EditOptions::content).help("New message content");

    // Named del because delete is a C++ keyword.
    auto& del =
        group.subcommand<DeleteOptions>("delete", "Delete a message by event ID", &run_delete);
    del.option("--event", &DeleteOptions::event).help("Event ID to delete (64-char hex)");
    // Bound to an optional sdk::Uuid, whereas --channel of the other verbs is a string whose form
    // the run function has to check.
    del.option("--action-id", &DeleteOptions::action_id)
        .help("Optional moderation audit action UUID for the public tombstone");
    del.option("--reason-code", &DeleteOptions::reason_code)
        .help("Optional machine-readable public reason code for the tombstone");
    del.option("--public-reason", &DeleteOptions::public_reason)
        .help("Optional human-readable public reason for the tombstone");
}

// These three verbs print events and are the ones that use the output format.
void register_reading(Group& group) {
    auto& get = group.subcommand<GetOptions>("get", "Retrieve messages from a channel", &run_get);
    get.option("--channel", &GetOptions::channel).help("Channel UUID");
    // Without it run_get asks for 50 events, and a value above 200 is lowered to 200 instead of
    // being refused.
    get.option("--limit", &GetOptions::limit).help("Maximum number of results to return");
    // Sent to the relay as the filter's "until" member, while --since keeps its name.
    get.option("--before", &GetOptions::before)
        .help("Unix timestamp — return messages before this time");
    get.option("--since", &GetOptions::since)
        .help("Unix timestamp — return messages after this time");
    // Kept as text and split by parse_kinds, which drops pieces that are not numbers. If none is
    // left, the default kinds are used.
    get.option("--kinds", &GetOptions::kinds)
        .help("Comma-separated event kinds to filter (e.g. 1,1984)");
    get.examples({
        "korvel messages get --channel <UUID>",
        "korvel messages get --channel <UUID> --limit 50 --kinds 1,1984",
    });

    auto& thread = group.subcommand<ThreadOptions>(
        "thread", "Get a message thread (replies to a root message)", &run_thread);
    thread.option("--channel", &ThreadOptions::channel).help("Channel UUID");
    thread.option("--event", &ThreadOptions::event).help("Root message event ID (64-char hex)");
    // The default is 100 and the cap 500, higher than for get.
    thread.option("--limit", &ThreadOptions::limit).help("Maximum number of results to return");
    // Passed on in the filter for the relay to apply; nothing on this side counts nesting levels.
    thread.option("--depth-limit", &ThreadOptions::depth_limit)
        .help("Maximum reply nesting depth to include");

    auto& search =
        group.subcommand<SearchOptions>("search", "Full-text search across messages", &run_search);
    // Neither --query nor --author can be declared as required, because either one is enough.
    // run_search refuses the call when both are absent.
    search.option("--query", &SearchOptions::query)
        .help("Search query string (optional when --author is given)");
    // The forms are tried in the order listed, and a display name costs an extra relay query
    // before the search itself.
    search.option("--author", &SearchOptions::author)
        .help("Filter by author: 64-char hex pubkey, npub, or display name");
    search.option("--since", &SearchOptions::since)
        .help("Unix timestamp — return messages after this time");
    // The default is 20 and the cap 100.
    search.option("--limit", &SearchOptions::limit).help("Maximum number of results to return");
    search.examples({
        "korvel messages search --query checkout",
        "korvel messages search --author npub1... --since 1783497600",
        "korvel messages search --author Marlo --query checkout --limit 20",
    });
}

void register_vote(Group& group) {
    auto& vote =
        group.subcommand<VoteOptions>("vote", "Upvote or downvote a forum post", &run_vote);
    vote.option("--event", &VoteOptions::event)
        .help("Event ID of the post to vote on (64-char hex)");
    // Taken as free text; the two accepted words appear here only in the help, not as a constraint
    // on the option.
    vote.option("--direction", &VoteOptions::direction).help(R"(Vote direction: "up" or "down")");
}

}  // namespace

// A new verb has to be reached from here, since the helpers are local to this file.
void register_messages(Group& group) {
    register_send(group);
    register_send_diff(group);
    register_edit_delete(group);
    register_reading(group);
    register_vote(group);
}

}  // namespace korvel::cli::messages
