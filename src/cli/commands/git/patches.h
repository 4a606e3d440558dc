// The `patches` group: publish a git patch (NIP-34 kind 1617) exactly as
// `git format-patch` wrote it, read one, list a repository's patches and
// publish the status of a patch series. Every answer of the relay is
// printed as it came.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/registry.h"
#include "client/error.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::patches {

struct SendOptions {
    std::string repo_owner;
    std::string repo_id;
    std::string patch_file;
    std::optional<std::string> euc;
    std::vector<std::string> to;
    std::optional<std::string> reply_to;
    bool root = false;
    bool root_revision = false;
    std::optional<std::string> commit;
    std::optional<std::string> parent_commit;
    std::optional<std::string> commit_pgp_sig;
    std::optional<std::string> committer;
};

struct GetOptions {
    std::string event;
};

struct ListOptions {
    std::string repo_owner;
    std::string repo_id;
    std::optional<std::string> author;
    std::optional<std::uint32_t> limit;
};

struct StatusOptions {
    std::string root;
    std::string status;
    std::optional<std::string> content;
    std::optional<std::string> repo_owner;
    std::optional<std::string> repo_id;
    std::optional<std::string> euc;
    std::optional<std::string> revision;
    std::vector<std::string> to;
    std::vector<std::string> q;
    std::optional<std::string> merge_commit;
    std::vector<std::string> applied_as_commit;
};

void register_patches(Group& group);

std::expected<void, CliError> run_send(const SendOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_status(const StatusOptions& options, KorvelClient& client,
                                         const RunContext& ctx);

}  // namespace korvel::cli::patches
