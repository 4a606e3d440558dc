/*
 * Sends, reads and lists git patch events and sets the status of a patch series, as four
 * subcommands of one group. register_patches binds each command-line option to a member of an
 * options struct and each subcommand to its handler. A handler takes the filled struct, turns it
 * into sdk metadata or a query and hands that, with the client, to the shared git helpers. The
 * handlers keep no state between calls, and a failed step returns its error at once, so nothing is
 * published after it.
 */
#include "cli/commands/git/patches.h"

#include <utility>

#include "cli/commands/git/git_events.h"
#include "cli/commands/git_common.h"
#include "cli/input.h"
#include "cli/publish.h"
#include "sdk/checks.h"
#include "sdk/git.h"
#include "sdk/kinds.h"

namespace korvel::cli::patches {

// Works in the order repository check, patch text, committer, event, publishing. The repository
// comes first so that a bad owner or id ends the command before a patch piped through stdin is
// consumed.
std::expected<void, CliError> run_send(const SendOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    if (auto valid = git::check_repo(options.repo_owner, options.repo_id); !valid)
        return std::unexpected(valid.error());
    // The patch is published byte for byte: no trimming, no check here.
    auto patch = read_file_content(options.patch_file, ctx.in, sdk::kMaxDiffContentBytes);
    if (!patch) return std::unexpected(patch.error());
    sdk::GitPatchMeta meta;
    // The committer is refused before the builder looks at the patch text.
    if (options.committer) {
        auto committer = parse_committer(*options.committer);
        if (!committer) return std::unexpected(committer.error());
        // Without --committer the member keeps its default. parse_committer checks only the number
        // of parts, so 'Ann|mail|0|60' and 'Ann|mail|x|y' both get as far as the builder.
        meta.committer = std::move(*committer);
    }
    // These values go over as typed. Nothing in this function checks them, so a refusal has to
    // come from build_git_patch or from publishing.
    meta.euc = options.euc;
    meta.recipients = options.to;
    meta.reply_to = options.reply_to;
    meta.root = options.root;
    meta.root_revision = options.root_revision;
    meta.commit = options.commit;
    meta.parent_commit = options.parent_commit;
    meta.commit_pgp_sig = options.commit_pgp_sig;
    auto event =
        sdk::build_git_patch(sdk::GitRepoCoord{options.repo_owner, options.repo_id}, *patch, meta);
    if (!event) return std::unexpected(sdk_error(event.error()));
    return git::publish_git_event(client, std::move(*event), ctx);
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    // The kind goes along with the id because the same helper also serves pull requests, under
    // another kind.
    return git::print_event(client, options.event, sdk::kKindGitPatch, ctx);
}

std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    // The query is filled by position, so the values must keep the order of its members.
    // std::nullopt stands for the label filter, which `pr list` offers and this command does not.
    return git::print_repo_events(
        client, sdk::kKindGitPatch,
        {options.repo_owner, options.repo_id, options.author, std::nullopt, options.limit}, ctx);
}

// Lets read_status produce the common parts, then adds the patch fields to parts->meta. They must
// be set before publish_status, which sends what it finds there.
std::expected<void, CliError> run_status(const StatusOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    // --content goes where `pr status` passes --body, and std::nullopt fills the place of the body
    // file, since this command has no such option.
    auto parts = git::read_status(
        {options.root, options.repo_owner, options.repo_id, options.euc, options.to},
        options.status, options.content, std::nullopt, ctx.in);
    if (!parts) return std::unexpected(parts.error());
    parts->meta.accepted_revision_root = options.revision;
    // Each reference becomes one entry, in the order of options.q and with duplicates kept. A
    // relay URL holds colons of its own, so taking `<id>:<relay-url>:<pubkey>` apart is left to
    // parse.
    for (const auto& reference : options.q)
        parts->meta.applied_patches.push_back(sdk::GitAppliedPatchRef::parse(reference));
    parts->meta.merge_commit = options.merge_commit;
    parts->meta.applied_as_commits = options.applied_as_commit;
    return git::publish_status(client, *parts, ctx);
}

void register_patches(Group& group) {
    // subcommand hands back a reference, and the options that follow are added through it. The
    // type argument, the member pointers and the parameter of run_send must all name the same
    // struct.
    auto& send =
        group.subcommand<SendOptions>("send", "Send a git patch (NIP-34 kind:1617)", &run_send);
    send.option("--repo-owner", &SendOptions::repo_owner).help(git::kRepoOwnerHelp);
    send.option("--repo-id", &SendOptions::repo_id).help(git::kRepoIdHelp);
    send.option("--patch-file", &SendOptions::patch_file)
        .help("Path to a `git format-patch` file, or '-' to read from stdin");
    send.option("--euc", &SendOptions::euc).help(git::kEucHelp);
    send.option("--to", &SendOptions::to).help(git::kRecipientsHelp);
    send.option("--reply-to", &SendOptions::reply_to)
        .help("Previous patch event id (series) or original root (revision)");
    // --root and --root-revision are flags without a value; the false set in SendOptions stands
    // when they are absent.
    send.flag("--root", &SendOptions::root).help("Mark as the first patch of a new series");
    send.flag("--root-revision", &SendOptions::root_revision)
        .help("Mark as the first patch of a new revision of an existing series");
    send.option("--commit", &SendOptions::commit)
        .help("Commit ID this patch produces when applied");
    send.option("--parent-commit", &SendOptions::parent_commit).help("Parent commit ID");
    send.option("--commit-pgp-sig", &SendOptions::commit_pgp_sig)
        .help("PGP signature of the commit");
    send.option("--committer", &SendOptions::committer)
        .help("Committer identity: 'name|email|timestamp|tz-offset-minutes'");
    send.examples({
        "git format-patch -1 HEAD --stdout | korvel patches send --repo-owner <hex> --repo-id myrepo --patch-file - --root",
        "korvel patches send --repo-owner <hex> --repo-id myrepo --patch-file 0001-fix.patch --reply-to <prev-patch-id>",
    });

    auto& get = group.subcommand<GetOptions>("get", "Get a patch by event id", &run_get);
    get.option("--event", &GetOptions::event).help("Patch event id (64-char hex)");

    auto& list = group.subcommand<ListOptions>("list", "List patches for a repo", &run_list);
    list.option("--repo-owner", &ListOptions::repo_owner).help(git::kRepoOwnerHelp);
    list.option("--repo-id", &ListOptions::repo_id).help(git::kRepoIdHelp);
    list.option("--author", &ListOptions::author).help("Filter by patch author pubkey");
    list.option("--limit", &ListOptions::limit).help(git::kListLimitHelp);

    auto& status = group.subcommand<StatusOptions>(
        "status", "Set status on a patch (open/merged/closed/draft \u2014 NIP-34 kind:1630-1633)",
        &run_status);
    status.option("--root", &StatusOptions::root)
        .help("Root patch event id (first patch of the series/revision)");
    // `resolved`, which parse_status maps to the same status as `merged`, is not among the words
    // listed here.
    status
        .option("--status", &StatusOptions::status,
                {{"open", "open"}, {"merged", "merged"}, {"closed", "closed"}, {"draft", "draft"}})
        .help("New status");
    status.option("--content", &StatusOptions::content).help(git::kStatusContentHelp);
    // A status can go out without naming a repository, so the pair is bound to std::optional
    // members, unlike the plain strings of send and list.
    git::declare_repo_pair(status, &StatusOptions::repo_owner, &StatusOptions::repo_id);
    status.option("--euc", &StatusOptions::euc).help(git::kEucHelp);
    status.option("--revision", &StatusOptions::revision)
        .help("Root id of the revision that was accepted (status=merged only)");
    status.option("--to", &StatusOptions::to)
        .help(
            "Additional recipient pubkey(s) for the status event (besides the repo owner, which is tagged automatically when --repo-owner is given) \u2014 e.g. root/revision author. Can be specified multiple times");
    status.option("--q", &StatusOptions::q)
        .help(
            "Applied patch event id \u2014 can be specified multiple times (status=merged only). Accepts `<id>`, `<id>:<relay-url>`, or `<id>:<relay-url>:<pubkey>`");
    status.option("--merge-commit", &StatusOptions::merge_commit).help(git::kMergeCommitHelp);
    status.option("--applied-as-commit", &StatusOptions::applied_as_commit)
        .help(
            "Commit id applied to the target branch \u2014 can be specified multiple times (status=merged only)");
}

}  // namespace korvel::cli::patches
