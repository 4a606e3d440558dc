// The `issues` group: file a git issue (NIP-34 kind 1621) with its in-app
// link, read one, list a repository's issues and publish an issue's status.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/git/git_events.h"
#include "cli/registry.h"
#include "client/error.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::issues {

struct CreateOptions {
    std::string repo_owner;
    std::string repo_id;
    std::string title;
    std::string content;
    std::vector<std::string> label;
    std::vector<std::string> to;
};

struct GetOptions {
    std::string event;
};

// The filter options of a repository read (git_events.h).
using ListOptions = git::ListQuery;

struct StatusOptions {
    std::string issue;
    std::string status;
    std::optional<std::string> content;
    std::optional<std::string> repo_owner;
    std::optional<std::string> repo_id;
    std::optional<std::string> euc;
    std::vector<std::string> to;
};

void register_issues(Group& group);

std::expected<void, CliError> run_create(const CreateOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_status(const StatusOptions& options, KorvelClient& client,
                                         const RunContext& ctx);

}  // namespace korvel::cli::issues
