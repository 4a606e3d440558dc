// The `pr` group: open a git pull request (NIP-34 kind 1618) with its
// in-app link, move its tip (kind 1619), read and list pull requests and
// publish their status.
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
// Used only by reference below, so this declaration is enough and the full class need not be
// included.
class KorvelClient;
}

namespace korvel::cli::pr {

// An std::optional member stays empty when its option is absent, which keeps "not given" apart
// from an empty text. Of body and body_file at most one may be set.
struct OpenOptions {
    std::string repo_owner;
    std::string repo_id;
    std::string subject;
    std::optional<std::string> body;
    std::optional<std::string> body_file;
    std::string commit;
    // register_pr marks the option as required, unlike those of the other vectors here.
    std::vector<std::string> clone;
    std::optional<std::string> branch_name;
    std::optional<std::string> merge_base;
    std::optional<std::string> euc;
    std::vector<std::string> label;
    std::vector<std::string> to;
    std::optional<std::string> channel;
    std::optional<std::string> revision_of;
};

// Names an existing pull request by event id and author; run_update checks the form of both before
// it reads a body.
struct UpdateOptions {
    std::string repo_owner;
    std::string repo_id;
    std::string pr;
    std::string pr_author;
    std::string commit;
    std::vector<std::string> clone;
    std::optional<std::string> body;
    std::optional<std::string> body_file;
    std::optional<std::string> merge_base;
    std::optional<std::string> euc;
    std::vector<std::string> to;
};

struct GetOptions {
    std::string event;
};

// The filter options of a repository read (git_events.h).
using ListOptions = git::ListQuery;

// The repository pair is optional here, unlike in the structs for open and update.
struct StatusOptions {
    std::string pr;
    // Holds the word, such as "merged", and not the number parse_status gives for it.
    std::string status;
    std::optional<std::string> body;
    std::optional<std::string> body_file;
    std::optional<std::string> repo_owner;
    std::optional<std::string> repo_id;
    std::optional<std::string> euc;
    std::vector<std::string> to;
    std::optional<std::string> merge_commit;
};

void register_pr(Group& group);

// The handlers share one shape, with only the options type differing, so register_pr can pass
// their addresses to subcommand. An expected without an error means success.
std::expected<void, CliError> run_open(const OpenOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_update(const UpdateOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_status(const StatusOptions& options, KorvelClient& client,
                                         const RunContext& ctx);

}  // namespace korvel::cli::pr
