/*
 * Opens pull requests, moves their tip, reads and lists them and publishes their status, each as a
 * subcommand that register_pr ties to an options struct and a handler. Open and update check the
 * repository, read the optional body, fill a metadata struct, let the sdk build an unsigned event
 * and publish it. Get and list are single calls to shared helpers, and status goes through
 * read_status and publish_status, as it does for patches. Piped input can be read only once, so
 * open and update make the checks that need no input before they read the body.
 */
#include "cli/commands/git/pr.h"

#include <utility>

#include "cli/commands/git/git_events.h"
#include "cli/commands/git_common.h"
#include "cli/identifiers.h"
#include "cli/links.h"
#include "cli/publish.h"
#include "sdk/git.h"
#include "sdk/kinds.h"

namespace korvel::cli::pr {

namespace {

// Shared by open and update, so that --merge-base is explained alike in both.
constexpr const char* kMergeBaseHelp = "Most recent common ancestor with the target branch";

}  // namespace

// Returns at the first failing step, so publish_git_create runs only with a checked repository, a
// body that could be read and an event the builder accepted.
std::expected<void, CliError> run_open(const OpenOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    // Comes before the body: with `--body-file -` a refused repository id then ends the command
    // without waiting on stdin.
    if (auto valid = git::check_repo(options.repo_owner, options.repo_id); !valid)
        return std::unexpected(valid.error());
    // With neither option given, *body is an empty string and not an error, so a pull request
    // without a body goes on to the builder.
    auto body = read_optional_body(options.body, options.body_file, ctx.in);
    if (!body) return std::unexpected(body.error());
    // Designated initializers must follow the declaration order of the sdk struct, so a new field
    // has to be put in its proper place. A field left out here would keep its default, and its
    // option would have no effect.
    sdk::GitPullRequestMeta meta{
        .euc = options.euc,
        .recipients = options.to,
        .channel_id = options.channel,
        .subject = options.subject,
        .labels = options.label,
        .commit = options.commit,
        .clone_urls = options.clone,
        .branch_name = options.branch_name,
        .merge_base = options.merge_base,
        .revision_of = options.revision_of,
    };
    auto event = sdk::build_git_pull_request(sdk::GitRepoCoord{options.repo_owner, options.repo_id},
                                             *body, meta);
    if (!event) return std::unexpected(sdk_error(event.error()));
    // Opening passes the link function with the repository's owner and id, which the link is made
    // from; run_update publishes without one. The event is moved out and must not be used after
    // this call.
    return git::publish_git_create(client, std::move(*event), &pull_request_link,
                                   options.repo_owner, options.repo_id, ctx);
}

// Follows the steps of run_open, but also checks the two values that tie the update to its pull
// request before any input is read.
std::expected<void, CliError> run_update(const UpdateOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (auto valid = git::check_repo(options.repo_owner, options.repo_id); !valid)
        return std::unexpected(valid.error());
    // pr and pr_author go through the same check, so it cannot tell one from the other: swapped
    // values of the right form would pass both.
    if (auto valid = validate_hex64(options.pr); !valid) return std::unexpected(valid.error());
    if (auto valid = validate_hex64(options.pr_author); !valid)
        return std::unexpected(valid.error());
    auto body = read_optional_body(options.body, options.body_file, ctx.in);
    if (!body) return std::unexpected(body.error());
    // Subject, labels, branch name and channel have no place in an update. The pull request is
    // named through pr_event and pr_author, which are copied from the options and not looked up.
    sdk::GitPrUpdateMeta meta{
        .euc = options.euc,
        .recipients = options.to,
        .pr_event = options.pr,
        .pr_author = options.pr_author,
        .commit = options.commit,
        .clone_urls = options.clone,
        .merge_base = options.merge_base,
    };
    auto event = sdk::build_git_pr_update(sdk::GitRepoCoord{options.repo_owner, options.repo_id},
                                          *body, meta);
    if (!event) return std::unexpected(sdk_error(event.error()));
    return git::publish_git_event(client, std::move(*event), ctx);
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    return git::print_event(client, options.event, sdk::kKindGitPullRequest, ctx);
}

std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    // ListOptions is the helper's own query type, so options passes straight through, and a filter
    // added to that type needs no change here.
    return git::print_repo_events(client, sdk::kKindGitPullRequest, options, ctx);
}

std::expected<void, CliError> run_status(const StatusOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    // The inner braces are filled by position: the event the status is about, the repository pair,
    // the euc value and the recipients. The patch status puts its root id in the first place
    // instead. Both body sources are handed on, since either may be set.
    auto parts =
        git::read_status({options.pr, options.repo_owner, options.repo_id, options.euc, options.to},
                         options.status, options.body, options.body_file, ctx.in);
    if (!parts) return std::unexpected(parts.error());
    // read_status is not given --merge-commit, so it is added between reading and publishing. It
    // is copied whatever status word was chosen.
    parts->meta.merge_commit = options.merge_commit;
    return git::publish_status(client, *parts, ctx);
}

// For each subcommand, the struct named in angle brackets must be the one its handler takes and
// its member pointers belong to. An option missing here leaves its member at the default, however
// the handler uses it.
void register_pr(Group& group) {
    auto& open = group.subcommand<OpenOptions>("open", "Open a git pull request (NIP-34 kind:1618)",
                                               &run_open);
    open.option("--repo-owner", &OpenOptions::repo_owner).help(git::kRepoOwnerHelp);
    open.option("--repo-id", &OpenOptions::repo_id).help(git::kRepoIdHelp);
    // --title is a second spelling that fills the same member as --subject.
    open.option("--subject", &OpenOptions::subject)
        .hidden_alias("--title")
        .help("Pull request subject/header");
    // The conflict is declared on --body alone. read_optional_body tests the pair again, so a
    // direct call of run_open with both set is still refused.
    open.option("--body", &OpenOptions::body)
        .conflicts_with("--body-file")
        .help("Pull request body markdown. Use '-' to read from stdin");
    open.option("--body-file", &OpenOptions::body_file)
        .help("Path to pull request body markdown, or '-' to read from stdin");
    open.option("--commit", &OpenOptions::commit).help("Tip commit of the PR branch");
    // An empty vector is a valid value in itself, so the need for a URL has to be spelled out.
    // --label and --to lack this mark and may stay empty.
    open.option("--clone", &OpenOptions::clone)
        .required()
        .help(
            "Clone URL where the tip commit can be fetched \u2014 can be specified multiple times");
    open.option("--branch-name", &OpenOptions::branch_name).help("Recommended branch name");
    open.option("--merge-base", &OpenOptions::merge_base).help(kMergeBaseHelp);
    open.option("--euc", &OpenOptions::euc).help(git::kEucHelp);
    open.option("--label", &OpenOptions::label).help(git::kLabelsHelp);
    open.option("--to", &OpenOptions::to).help(git::kRecipientsHelp);
    open.option("--channel", &OpenOptions::channel)
        .help("Channel where this pull request originated (NIP-29 h-tag)");
    open.option("--revision-of", &OpenOptions::revision_of)
        .help("Root patch event id this PR revises");
    // The examples for both open and update are attached to open. In the first, `--body-file -`
    // takes the body from stdin, and the shell puts in the commit id before the program starts.
    open.examples({
        "korvel pr open --repo-owner <hex> --repo-id myrepo --subject 'Fix bug' --body-file - --commit $(git rev-parse HEAD) --clone https://relay.example.com/git/owner/myrepo --branch-name fix-bug",
        "korvel pr update --repo-owner <hex> --repo-id myrepo --pr <event> --pr-author <hex> --commit $(git rev-parse HEAD) --clone https://relay.example.com/git/owner/myrepo",
    });

    auto& update = group.subcommand<UpdateOptions>(
        "update", "Update a git pull request tip (NIP-34 kind:1619)", &run_update);
    update.option("--repo-owner", &UpdateOptions::repo_owner).help(git::kRepoOwnerHelp);
    update.option("--repo-id", &UpdateOptions::repo_id).help(git::kRepoIdHelp);
    update.option("--pr", &UpdateOptions::pr).help("Pull request event id being updated");
    update.option("--pr-author", &UpdateOptions::pr_author).help("Pull request author's pubkey");
    update.option("--commit", &UpdateOptions::commit).help("Updated tip commit of the PR branch");
    // Required here as well: run_update does not fetch the URLs of the opening event, so an update
    // has to name its own.
    update.option("--clone", &UpdateOptions::clone)
        .required()
        .help(
            "Clone URL where the updated tip commit can be fetched \u2014 can be specified multiple times");
    update.option("--body", &UpdateOptions::body)
        .conflicts_with("--body-file")
        .help("Markdown context for the update. Use '-' to read from stdin");
    update.option("--body-file", &UpdateOptions::body_file)
        .help("Path to markdown context for the update, or '-' to read from stdin");
    update.option("--merge-base", &UpdateOptions::merge_base).help(kMergeBaseHelp);
    update.option("--euc", &UpdateOptions::euc).help(git::kEucHelp);
    update.option("--to", &UpdateOptions::to).help(git::kRecipientsHelp);

    auto& get = group.subcommand<GetOptions>("get", "Get a PR by event id", &run_get);
    get.option("--event", &GetOptions::event).help("PR event id (64-char hex)");

    auto& list = group.subcommand<ListOptions>("list", "List PRs for a repo", &run_list);
    list.option("--repo-owner", &ListOptions::repo_owner).help(git::kRepoOwnerHelp);
    list.option("--repo-id", &ListOptions::repo_id).help(git::kRepoIdHelp);
    list.option("--author", &ListOptions::author).help("Filter by PR author pubkey");
    // The patch list has no such filter and passes std::nullopt in its place.
    list.option("--label", &ListOptions::label).help("Filter by label");
    list.option("--limit", &ListOptions::limit).help(git::kListLimitHelp);

    auto& status = group.subcommand<StatusOptions>(
        "status", "Set status on a PR (open/merged/closed/draft \u2014 NIP-34 kind:1630-1633)",
        &run_status);
    status.option("--pr", &StatusOptions::pr).help("Pull request event id");
    // The two halves of each pair are equal, and each word is one parse_status knows: `merged`,
    // for example, gives status 1.
    status
        .option("--status", &StatusOptions::status,
                {{"open", "open"}, {"merged", "merged"}, {"closed", "closed"}, {"draft", "draft"}})
        .help("New status");
    status.option("--body", &StatusOptions::body)
        .conflicts_with("--body-file")
        .help("Markdown context for the status change. Use '-' to read from stdin");
    status.option("--body-file", &StatusOptions::body_file)
        .help("Path to markdown context for the status change, or '-' to read from stdin");
    // Both members are optional here, so a status may leave the repository out, while open and
    // update hold it in plain strings and check it first.
    git::declare_repo_pair(status, &StatusOptions::repo_owner, &StatusOptions::repo_id);
    status.option("--euc", &StatusOptions::euc).help(git::kEucHelp);
    status.option("--to", &StatusOptions::to)
        .help(
            "Additional recipient pubkey(s) for the status event (besides the repo owner, which is tagged automatically when --repo-owner is given) \u2014 e.g. PR author/reviewers. Can be specified multiple times");
    status.option("--merge-commit", &StatusOptions::merge_commit).help(git::kMergeCommitHelp);
}

}  // namespace korvel::cli::pr
