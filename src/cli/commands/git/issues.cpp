#include "cli/commands/git/issues.h"

#include <utility>

#include "cli/commands/git/git_events.h"
#include "cli/commands/git_common.h"
#include "cli/identifiers.h"
#include "cli/input.h"
#include "cli/links.h"
#include "cli/publish.h"
#include "sdk/git.h"
#include "sdk/kinds.h"

namespace korvel::cli::issues {

namespace {

constexpr const char* kOwnerHelp = "Repo owner pubkey (64-char hex)";
constexpr const char* kRepoIdHelp = "Repo identifier (d-tag)";

}  // namespace

std::expected<void, CliError> run_create(const CreateOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (auto valid = git::check_repo(options.repo_owner, options.repo_id); !valid)
        return std::unexpected(valid.error());
    auto body = read_or_stdin(options.content, ctx.in);
    if (!body) return std::unexpected(body.error());
    auto event =
        sdk::build_git_issue(sdk::GitRepoCoord{options.repo_owner, options.repo_id}, options.title,
                             *body, sdk::GitIssueMeta{options.label, options.to});
    if (!event) return std::unexpected(sdk_error(event.error()));
    return git::publish_git_create(client, std::move(*event), &issue_link, options.repo_owner,
                                   options.repo_id, ctx);
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    auto filter = git::event_filter(options.event, sdk::kKindGitIssue);
    if (!filter) return std::unexpected(filter.error());
    return git::print_query(client, *filter, ctx);
}

std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    auto filter = git::repo_filter(
        sdk::kKindGitIssue,
        {options.repo_owner, options.repo_id, options.author, options.label, options.limit});
    if (!filter) return std::unexpected(filter.error());
    return git::print_query(client, *filter, ctx);
}

std::expected<void, CliError> run_status(const StatusOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (auto valid = validate_hex64(options.issue); !valid) return std::unexpected(valid.error());
    auto status = parse_status(options.status);
    if (!status) return std::unexpected(status.error());
    std::string text;
    if (options.content) {
        auto read = read_or_stdin(*options.content, ctx.in);
        if (!read) return std::unexpected(read.error());
        text = std::move(*read);
    }
    auto meta = git::status_meta(
        {options.issue, options.repo_owner, options.repo_id, options.euc, options.to});
    if (!meta) return std::unexpected(meta.error());
    return git::publish_status(client, *status, text, *meta, ctx);
}

void register_issues(Group& group) {
    auto& create = group.subcommand<CreateOptions>(
        "create", "Create a git issue (NIP-34 kind:1621)", &run_create);
    create.option("--repo-owner", &CreateOptions::repo_owner).help(kOwnerHelp);
    create.option("--repo-id", &CreateOptions::repo_id).help(kRepoIdHelp);
    create.option("--title", &CreateOptions::title).hidden_alias("--subject").help("Issue title");
    create.option("--content", &CreateOptions::content)
        .help("Issue body, markdown. Use '-' to read from stdin");
    create.option("--label", &CreateOptions::label)
        .help("Label \u2014 can be specified multiple times");
    create.option("--to", &CreateOptions::to)
        .help("Additional recipient pubkey(s) \u2014 can be specified multiple times");

    auto& get = group.subcommand<GetOptions>("get", "Get an issue by event id", &run_get);
    get.option("--event", &GetOptions::event).help("Issue event id (64-char hex)");

    auto& list = group.subcommand<ListOptions>("list", "List issues for a repo", &run_list);
    list.option("--repo-owner", &ListOptions::repo_owner).help(kOwnerHelp);
    list.option("--repo-id", &ListOptions::repo_id).help(kRepoIdHelp);
    list.option("--author", &ListOptions::author).help("Filter by issue author pubkey");
    list.option("--label", &ListOptions::label).help("Filter by label");
    list.option("--limit", &ListOptions::limit).help("Maximum number of results");

    auto& status = group.subcommand<StatusOptions>(
        "status",
        "Set status on an issue (open/resolved/closed/draft \u2014 NIP-34 kind:1630-1633)",
        &run_status);
    status.option("--issue", &StatusOptions::issue).help("Issue event id");
    status
        .option(
            "--status", &StatusOptions::status,
            {{"open", "open"}, {"resolved", "resolved"}, {"closed", "closed"}, {"draft", "draft"}})
        .help("New status");
    status.option("--content", &StatusOptions::content)
        .help("Markdown context for the status change ('-' to read from stdin)");
    status.option("--repo-owner", &StatusOptions::repo_owner)
        .needs("--repo-id")
        .help("Repo owner pubkey \u2014 requires --repo-id");
    status.option("--repo-id", &StatusOptions::repo_id)
        .needs("--repo-owner")
        .help("Repo identifier (d-tag) \u2014 requires --repo-owner");
    status.option("--euc", &StatusOptions::euc).help("Earliest-unique-commit of the repo");
    status.option("--to", &StatusOptions::to)
        .help(
            "Additional recipient pubkey(s) for the status event (besides the repo owner, which "
            "is tagged automatically when --repo-owner is given) \u2014 e.g. the issue author. "
            "Can be specified multiple times");
}

}  // namespace korvel::cli::issues
