// `messages edit`, `delete`, `vote` and `send-diff`: one event each, built
// after every check that needs no relay, then signed, submitted and the
// relay's normalised answer printed.
#include "cli/commands/messages/lookup.h"
#include "cli/commands/messages/write.h"
#include "cli/identifiers.h"
#include "cli/input.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/client.h"
#include "sdk/message.h"
#include "sdk/message_diff.h"

namespace korvel::cli::messages {

namespace {

// The channel of an existing message and its parsed id; the id is parsed
// only once the channel is known.
struct Target {
    // Read from the event's h tag, not from the user: edit, delete and vote take just an event ID.
    sdk::Uuid channel;
    nostr::Bytes32 event;
};

// Costs one relay query. The callers run validate_hex64 on the text first, so a malformed ID is
// refused without reaching the relay.
std::expected<Target, CliError> resolve_target(const KorvelClient& client,
                                               const std::string& event_text) {
    auto channel = resolve_channel_id(client, event_text);
    if (!channel) return std::unexpected(channel.error());
    auto event = event_id_bytes(event_text);
    if (!event) return std::unexpected(event.error());
    return Target{*channel, *event};
}

}  // namespace

// An explicit language wins over the file name: lang "text" with file "main.py" gives "text". With
// neither, the language stays unset.
std::optional<std::string> diff_language(const SendDiffOptions& params) {
    if (params.lang) return params.lang;
    if (params.file) return sdk::infer_language(*params.file);
    return std::nullopt;
}

// A description shows up only beside a file: file "a.cpp" and description "fix bounds" give "Diff:
// a.cpp — fix bounds", whereas a description alone still gives "Diff".
std::string diff_alt_title(const SendDiffOptions& params) {
    if (!params.file) return "Diff";
    if (params.description) return "Diff: " + *params.file + " — " + *params.description;
    return "Diff: " + *params.file;
}

std::expected<void, CliError> run_edit(const EditOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    if (auto valid = validate_hex64(options.event); !valid) return std::unexpected(valid.error());
    // Taken as typed: "-" is a one-character edit, not standard input.
    if (auto size = validate_content_size(options.content); !size)
        return std::unexpected(size.error());
    // Both local checks come before this line because it is the first to query the relay.
    auto target = resolve_target(client, options.event);
    if (!target) return std::unexpected(target.error());
    // The builder's result is passed on unexamined, together with the builder's name as a label.
    return publish_built(client, sdk::build_edit(target->channel, target->event, options.content),
                         "build_edit", ctx.out);
}

std::expected<void, CliError> run_delete(const DeleteOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (auto valid = validate_hex64(options.event); !valid) return std::unexpected(valid.error());
    auto target = resolve_target(client, options.event);
    if (!target) return std::unexpected(target.error());
    // Filled by position: action ID, reason code, public reason.
    sdk::DeleteOptions deletion{options.action_id, options.reason_code, options.public_reason};
    return publish_built(
        client, sdk::build_delete_message_with_options(target->channel, target->event, deletion),
        "build_delete_message", ctx.out);
}

std::expected<void, CliError> run_vote(const VoteOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    if (auto valid = validate_hex64(options.event); !valid) return std::unexpected(valid.error());
    // Up is the starting value, and the chain below changes it for "down" and rejects anything but
    // "up". The match is exact, so "Up" or an empty string is an error.
    sdk::VoteDirection direction = sdk::VoteDirection::Up;
    if (options.direction == "down") {
        direction = sdk::VoteDirection::Down;
    } else if (options.direction != "up") {
        return std::unexpected(
            CliError::user("--direction must be 'up' or 'down' (got: " + options.direction + ")"));
    }
    // Comes after the direction check, so a mistyped direction costs no query.
    auto target = resolve_target(client, options.event);
    if (!target) return std::unexpected(target.error());
    return publish_built(client, sdk::build_vote(target->channel, target->event, direction),
                         "build_vote", ctx.out);
}

std::expected<void, CliError> run_send_diff(const SendDiffOptions& params, KorvelClient& client,
                                            const RunContext& ctx) {
    // Checked early although it is used last, so a bad ID fails before standard input is consumed.
    if (params.reply_to) {
        if (auto valid = validate_hex64(*params.reply_to); !valid)
            return std::unexpected(valid.error());
    }
    // True when exactly one of the two is given; both present or both absent passes.
    if (params.source_branch.has_value() != params.target_branch.has_value()) {
        return std::unexpected(CliError::user(
            "--source-branch and --target-branch must both be provided or both omitted"));
    }
    auto channel = parse_uuid(params.channel);
    if (!channel) return std::unexpected(channel.error());
    // What is kept of a longer diff is enough to cut it at a readable place.
    auto diff = read_or_stdin(params.diff, ctx.in, sdk::kMaxDiffContentBytes);
    if (!diff) return std::unexpected(diff.error());
    // The flag belongs to this cut and travels in meta.truncated, so readers of the event can tell
    // a shortened diff from a complete one. The shortened text is what gets published.
    auto [text, truncated] = sdk::truncate_diff(diff->text, sdk::kMaxDiffContentBytes);

    sdk::DiffMeta meta;
    meta.repo_url = params.repo;
    meta.commit_sha = params.commit;
    meta.file = params.file;
    meta.parent_commit = params.parent_commit;
    // After the pairing check above, this is either both branches or none, and with none
    // meta.branch keeps its default.
    if (params.source_branch && params.target_branch)
        meta.branch = {*params.source_branch, *params.target_branch};
    meta.pr_number = params.pr;
    // Derived from the options alone, like the alt title, so neither depends on the diff's text or
    // on whether it was cut.
    meta.language = diff_language(params);
    meta.description = params.description;
    meta.truncated = truncated;
    meta.alt = diff_alt_title(params);

    // The first relay request, after standard input has been read.
    std::optional<sdk::Thread> thread;
    // Without --reply-to the thread stays empty and no lookup is made. With it, a parent that
    // cannot be found ends the command before anything is published.
    if (params.reply_to) {
        auto resolved = resolve_thread_ref(client, *params.reply_to);
        if (!resolved) return std::unexpected(resolved.error());
        thread = *resolved;
    }
    return publish_built(client, sdk::build_diff_message(*channel, text, meta, thread),
                         "build_diff_message", ctx.out);
}

}  // namespace korvel::cli::messages
