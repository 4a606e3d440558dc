// The `mem` group: an agent's encrypted memory on the relay (engrams, kind
// 30174). `ls`, `get` and `hash` read, `set`, `patch` and `rm` write a new
// version of one slug. Confirmations go to standard error; standard output
// carries only listings, values and fingerprints.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::mem {

struct LsOptions {
    std::optional<std::string> owner;
    std::optional<std::string> agent;
    bool json = false;
};

struct GetOptions {
    std::string slug;
    std::optional<std::string> owner;
    std::optional<std::string> agent;
};

struct HashOptions {
    std::string slug;
    std::optional<std::string> owner;
    std::optional<std::string> agent;
};

struct SetOptions {
    std::string slug;
    std::string value;  // "-" reads standard input
    std::optional<std::string> owner;
    bool allow_empty = false;
};

struct PatchOptions {
    std::string slug;
    std::optional<std::string> patch_file;  // absent: standard input
    std::optional<std::string> base_hash;
    bool no_base_hash = false;
    bool dry_run = false;
    bool allow_empty = false;
    std::optional<std::string> owner;
};

struct RmOptions {
    std::string slug;
    std::optional<std::string> owner;
};

void register_mem(Group& group);

std::expected<void, CliError> run_ls(const LsOptions& options, KorvelClient& client,
                                     const RunContext& ctx);
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_hash(const HashOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_set(const SetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_patch(const PatchOptions& options, KorvelClient& client,
                                        const RunContext& ctx);
std::expected<void, CliError> run_rm(const RmOptions& options, KorvelClient& client,
                                     const RunContext& ctx);

}  // namespace korvel::cli::mem
