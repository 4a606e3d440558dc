/*
 * Connects the issue commands to the shared git helpers, fixing the event kind to that of an
 * issue. Creating checks the repository, reads the body, builds the event and publishes it with a
 * link; reading and listing hand their options straight to the filter helpers. A status is read
 * and checked as a whole first, and published only if that succeeds. The registration at the end
 * binds each command-line option to the struct field that its run function reads.
 */
#include "cli/commands/git/issues.h"

#include <utility>

#include "cli/commands/git/git_events.h"
#include "cli/input.h"
#include "cli/links.h"
#include "cli/publish.h"
#include "sdk/checks.h"
#include "sdk/git.h"
#include "sdk/kinds.h"

namespace korvel::cli::issues {

std::expected<void, CliError> run_create(const CreateOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    // The repository is checked before the body is read, so a bad owner or id fails without
    // consuming standard input.
    if (auto valid = git::check_repo(options.repo_owner, options.repo_id); !valid)
        return std::unexpected(valid.error());
    auto body = read_content(options.content, ctx.in, sdk::kMaxContentBytes);
    if (!body) return std::unexpected(body.error());
    auto event =
        sdk::build_git_issue(sdk::GitRepoCoord{options.repo_owner, options.repo_id}, options.title,
                             *body, sdk::GitIssueMeta{options.label, options.to});
    if (!event) return std::unexpected(sdk_error(event.error()));
    // The link function is passed on uncalled, since the event has no id until publish_git_create
    // has signed it.
    return git::publish_git_create(client, std::move(*event), &issue_link, options.repo_owner,
                                   options.repo_id, ctx);
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    return git::print_event(client, options.event, sdk::kKindGitIssue, ctx);
}

std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    // ListOptions is the shared query struct itself, so it needs no conversion; repo_filter does
    // the checking.
    return git::print_repo_events(client, sdk::kKindGitIssue, options, ctx);
}

std::expected<void, CliError> run_status(const StatusOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    // The braces fill StatusTarget by position: root, owner, repository id, euc, recipients. Three
    // neighbours have the same optional string type, so swapping them would still compile and put
    // values in the wrong fields. The nullopt is the body file, an option that this command does
    // not have.
    auto parts = git::read_status(
        {options.issue, options.repo_owner, options.repo_id, options.euc, options.to},
        options.status, options.content, std::nullopt, ctx.in);
    if (!parts) return std::unexpected(parts.error());
    return git::publish_status(client, *parts, ctx);
}

void register_issues(Group& group) {
    auto& create = group.subcommand<CreateOptions>(
        "create", "Create a git issue (NIP-34 kind:1621)", &run_create);
    create.option("--repo-owner", &CreateOptions::repo_owner).help(git::kRepoOwnerHelp);
    create.option("--repo-id", &CreateOptions::repo_id).help(git::kRepoIdHelp);
    // Both spellings fill the same title field.
    create.option("--title", &CreateOptions::title).hidden_alias("--subject").help("Issue title");
    create.option("--content", &CreateOptions::content)
        .help("Issue body, markdown. Use '-' to read from stdin");
    create.option("--label", &CreateOptions::label).help(git::kLabelsHelp);
    create.option("--to", &CreateOptions::to).help(git::kRecipientsHelp);

    auto& get = group.subcommand<GetOptions>("get", "Get an issue by event id", &run_get);
    get.option("--event", &GetOptions::event).help("Issue event id (64-char hex)");

    auto& list = group.subcommand<ListOptions>("list", "List issues for a repo", &run_list);
    list.option("--repo-owner", &ListOptions::repo_owner).help(git::kRepoOwnerHelp);
    list.option("--repo-id", &ListOptions::repo_id).help(git::kRepoIdHelp);
    list.option("--author", &ListOptions::author).help("Filter by issue author pubkey");
    list.option("--label", &ListOptions::label).help("Filter by label");
    list.option("--limit", &ListOptions::limit).help(git::kListLimitHelp);

    auto& status = group.subcommand<StatusOptions>(
        "status",
        "Set status on an issue (open/resolved/closed/draft \u2014 NIP-34 kind:1630-1633)",
        &run_status);
    status.option("--issue", &StatusOptions::issue).help("Issue event id");
    // These four words are the choices for an issue; read_status still passes the chosen word
    // through parse_status to get its number.
    status
        .option(
            "--status", &StatusOptions::status,
            {{"open", "open"}, {"resolved", "resolved"}, {"closed", "closed"}, {"draft", "draft"}})
        .help("New status");
    status.option("--content", &StatusOptions::content).help(git::kStatusContentHelp);
    // Declares the two options so that each needs the other; status_meta enforces the same rule
    // again on the filled struct.
    git::declare_repo_pair(status, &StatusOptions::repo_owner, &StatusOptions::repo_id);
    status.option("--euc", &StatusOptions::euc).help(git::kEucHelp);
    status.option("--to", &StatusOptions::to)
        .help(
            "Additional recipient pubkey(s) for the status event (besides the repo owner, which is tagged automatically when --repo-owner is given) \u2014 e.g. the issue author. Can be specified multiple times");
}

}  // namespace korvel::cli::issues
