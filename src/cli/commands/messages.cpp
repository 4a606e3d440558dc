/*
 * Declares the command line of the `messages` group and hands a parsed command to the function
 * that carries it out. Registration ties each option to a field of its subcommand's struct through
 * a member pointer; the filled struct then travels as one alternative of MessagesCmd. dispatch()
 * picks the handler by the alternative held and returns its result unchanged. No option value is
 * checked here beyond what the field types can hold, so the handlers receive text as typed.
 */
#include "cli/commands/messages.h"

#include "cli/commands/messages_read.h"
#include "cli/commands/messages_write.h"

namespace korvel::cli::messages {

namespace {

// Channel and content are plain strings, while kind and reply_to are optional fields, so a handler
// can tell an option left out from one given a value.
void register_send(Registrar<MessagesCmd>& group) {
    auto& send = group.subcommand<Send>("send", "Send a message to a channel");
    send.option("--channel", &Send::channel).help("Channel UUID (from 'korvel channels list')");
    send.option("--content", &Send::content)
        .help("Message text — supports @mentions and markdown. Use '-' to read from stdin");
    // The field is 16 bits wide, so 65535 is the largest kind it can carry. Left unset, it leaves
    // the choice of kind to the handler.
    send.option("--kind", &Send::kind).help("Nostr event kind (default: channel default)");
    send.option("--reply-to", &Send::reply_to).help("Event ID to reply to (creates a thread)");
    send.flag("--broadcast", &Send::broadcast).help("Also publish to the Nostr network");
    // Bound to a vector, as is --mention, so several values can be kept for one message.
    send.option("--file", &Send::files)
        .value_name("FILES")
        .help("Attach file(s) — uploads and includes as imeta tags");
    send.option("--mention", &Send::mentions)
        .value_name("MENTIONS")
        .help(
            "Pubkey to mention (hex or npub; repeatable). Supplying any explicit identity permits "
            "unresolved or "
            "ambiguous @Name text as presentation-only; uniquely resolved member names still "
            "notify");
    // Raw strings let the shell quotes stand unescaped in the examples.
    send.examples({
        R"(korvel messages send --channel <UUID> --content "hello")",
        R"(korvel messages send --channel <UUID> --content "@alice check this")",
        R"(echo "hello from stdin" | korvel messages send --channel <UUID> --content -)",
    });
}

// Only channel, diff, repo and commit are plain strings; the remaining fields are optional and
// stay empty when not given. That keeps "no pull request" apart from pull request 0, for instance.
void register_send_diff(Registrar<MessagesCmd>& group) {
    auto& diff = group.subcommand<SendDiff>("send-diff", "Send a code diff / patch to a channel");
    diff.option("--channel", &SendDiff::channel).help("Channel UUID");
    diff.option("--diff", &SendDiff::diff).help("Diff/patch content (use '-' to read from stdin)");
    diff.option("--repo", &SendDiff::repo)
        .help("Repository URL (e.g. https://git.example.com/org/repo)");
    diff.option("--commit", &SendDiff::commit).help("Commit SHA");
    diff.option("--file", &SendDiff::file).help("Single file path within the repo");
    diff.option("--parent-commit", &SendDiff::parent_commit)
        .help("Parent commit SHA for three-way diff context");
    // The two branch options are declared independently, so one can arrive without the other; that
    // pairing is not expressed at this level.
    diff.option("--source-branch", &SendDiff::source_branch).help("Source branch name");
    diff.option("--target-branch", &SendDiff::target_branch).help("Target branch name");
    diff.option("--pr", &SendDiff::pr).help("Pull request number");
    diff.option("--lang", &SendDiff::lang)
        .help("Language hint (auto-detected from file extension if omitted)");
    diff.option("--description", &SendDiff::description)
        .help("Human-readable description of the change");
    diff.option("--reply-to", &SendDiff::reply_to).help("Event ID to reply to (creates a thread)");
}

void register_edit_delete(Registrar<MessagesCmd>& group) {
    auto& edit = group.subcommand<Edit>("edit", "Edit a previously sent message");
    edit.option("--event", &Edit::event).help("Event ID of the message to edit (64-char hex)");
    edit.option("--content", &Edit::content).help("New message content");

    // The variable is called `del` because `delete` is a reserved word. The three options after
    // --event are optional fields, so a plain deletion carries none of them.
    auto& del = group.subcommand<Delete>("delete", "Delete a message by event ID");
    del.option("--event", &Delete::event).help("Event ID to delete (64-char hex)");
    // The field is an sdk::Uuid rather than text, unlike the channel options, so the value has to
    // be converted before the struct can hold it.
    del.option("--action-id", &Delete::action_id)
        .help("Optional moderation audit action UUID for the public tombstone");
    del.option("--reason-code", &Delete::reason_code)
        .help("Optional machine-readable public reason code for the tombstone");
    del.option("--public-reason", &Delete::public_reason)
        .help("Optional human-readable public reason for the tombstone");
}

// Groups the three subcommands whose handlers also receive the output format; see dispatch().
void register_reading(Registrar<MessagesCmd>& group) {
    auto& get = group.subcommand<Get>("get", "Retrieve messages from a channel");
    get.option("--channel", &Get::channel).help("Channel UUID");
    get.option("--limit", &Get::limit).help("Maximum number of results to return");
    // Both time bounds are signed 64-bit seconds and optional, so an absent bound differs from 0,
    // which is a real timestamp.
    get.option("--before", &Get::before).help("Unix timestamp — return messages before this time");
    get.option("--since", &Get::since).help("Unix timestamp — return messages after this time");
    // Kept as one piece of text: "1,1984" reaches the handler unsplit.
    get.option("--kinds", &Get::kinds).help("Comma-separated event kinds to filter (e.g. 1,1984)");
    get.examples({
        "korvel messages get --channel <UUID>",
        "korvel messages get --channel <UUID> --limit 50 --kinds 1,1984",
    });

    auto& thread =
        group.subcommand<Thread>("thread", "Get a message thread (replies to a root message)");
    thread.option("--channel", &Thread::channel).help("Channel UUID");
    thread.option("--event", &Thread::event).help("Root message event ID (64-char hex)");
    thread.option("--limit", &Thread::limit).help("Maximum number of results to return");
    // Separate from --limit: one bounds how deep replies nest, the other how many results come
    // back.
    thread.option("--depth-limit", &Thread::depth_limit)
        .help("Maximum reply nesting depth to include");

    // Unlike the other subcommands in this group, every field of Search is optional, since a
    // search may go by author alone. An absent query is therefore distinct from an empty one.
    auto& search = group.subcommand<Search>("search", "Full-text search across messages");
    search.option("--query", &Search::query)
        .help("Search query string (optional when --author is given)");
    search.option("--author", &Search::author)
        .help("Filter by author: 64-char hex pubkey, npub, or display name");
    search.option("--since", &Search::since)
        .help("Unix timestamp — return messages after this time");
    search.option("--limit", &Search::limit).help("Maximum number of results to return");
    search.examples({
        "korvel messages search --query checkout",
        "korvel messages search --author npub1... --since 1783497600",
        "korvel messages search --author Marlo --query checkout --limit 20",
    });
}

void register_vote(Registrar<MessagesCmd>& group) {
    auto& vote = group.subcommand<Vote>("vote", "Upvote or downvote a forum post");
    vote.option("--event", &Vote::event).help("Event ID of the post to vote on (64-char hex)");
    // Stored as text, so a word other than the two named in the help still fits the field and is
    // passed on by dispatch().
    vote.option("--direction", &Vote::direction).help(R"(Vote direction: "up" or "down")");
}

}  // namespace

// A new subcommand needs a registration here, an alternative in MessagesCmd and an overload in the
// Visitor of dispatch().
void register_messages(Registrar<MessagesCmd>& group) {
    register_send(group);
    register_send_diff(group);
    register_edit_delete(group);
    register_reading(group);
    register_vote(group);
}

std::expected<void, CliError> dispatch(const MessagesCmd& command, KorvelClient& client,
                                       OutputFormat format, Output& out) {
    // One overload per alternative of MessagesCmd, with a common return type. std::visit demands a
    // match for each alternative, so adding a struct to the variant without a handler here
    // normally stops the build.
    struct Visitor {
        KorvelClient& client;
        OutputFormat format;
        Output& out;

        // The call operators can be const and still pass a mutable client and output, because the
        // members are references and const does not reach through them.
        std::expected<void, CliError> operator()(const Send& send) const {
            // Filled by position, so the order must follow the members of SendMessageParams.
            // Neighbours of the same type, such as files and mentions, could be swapped without
            // the types objecting.
            SendMessageParams params{send.channel,   send.content, send.kind,    send.reply_to,
                                     send.broadcast, send.files,   send.mentions};
            return cmd_send_message(params, client, out);
        }
        // The writing commands from here on take their parsed struct directly and get no output
        // format.
        std::expected<void, CliError> operator()(const SendDiff& diff) const {
            return cmd_send_diff_message(diff, client, out);
        }
        std::expected<void, CliError> operator()(const Edit& edit) const {
            return cmd_edit_message(edit, client, out);
        }
        std::expected<void, CliError> operator()(const Delete& del) const {
            return cmd_delete_message(del, client, out);
        }
        // Get, Thread and Search pass the format on, since their results can be printed in more
        // than one shape.
        std::expected<void, CliError> operator()(const Get& get) const {
            return cmd_get_messages(get, client, format, out);
        }
        std::expected<void, CliError> operator()(const Thread& thread) const {
            return cmd_get_thread(thread, client, format, out);
        }
        std::expected<void, CliError> operator()(const Search& search) const {
            return cmd_search(search, client, format, out);
        }
        std::expected<void, CliError> operator()(const Vote& vote) const {
            return cmd_vote_on_post(vote, client, out);
        }
    };
    // The temporary Visitor lives until the call returns, so its references need to outlast only
    // this statement.
    return std::visit(Visitor{client, format, out}, command);
}

}  // namespace korvel::cli::messages
