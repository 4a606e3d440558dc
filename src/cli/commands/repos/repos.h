// The `repos` group: announce git repositories (NIP-34 kind 30617), read
// the announcements back, bind one to a channel (the relay's git access
// list) and keep its branch and tag protection rules. Every change to an
// existing repository is a read-modify-write of the caller's own head.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/registry.h"
#include "client/error.h"

namespace korvel {
// Declares one options struct and one handler for each repository command, plus the function that
// registers them. Registration ties the fields to command-line options, and a handler then
// receives the filled struct together with the client and the run's context. The structs hold the
// input as typed; the handlers and the builders they call check it.
class KorvelClient;
}

namespace korvel::cli::repos {

struct CreateOptions {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::vector<std::string> clone_urls;
    std::optional<std::string> web;
    std::vector<std::string> relays;
    // When absent, the announcement gets no channel tag and the repository stays unbound.
    std::optional<std::string> channel;
};

struct GetOptions {
    std::string id;
    // When absent, announcements by any author match.
    std::optional<std::string> owner;
};

struct ListOptions {
    // When absent, the caller's own public key is used.
    std::optional<std::string> owner;
    std::optional<std::uint32_t> limit;
};

struct BindOptions {
    std::string id;
    // Checked as a UUID only once the head has been found, so an unknown repository is reported
    // before a bad channel.
    std::string channel;
};

// Stands for the role on the command line only; in the tag it becomes a lower-case word after
// "push:".
enum class RepoPushRole { Owner, Admin, Member };

struct ProtectListOptions {
    std::string id;
};

// Describes the complete rule for one pattern, not a difference from the current one.
struct ProtectSetOptions {
    std::string id;
    std::string ref_pattern;
    // No value means the rule carries no "push:" word at all, which differs from naming a role.
    std::optional<RepoPushRole> push;
    bool no_force_push = false;
    bool no_delete = false;
    bool require_patch = false;
};

struct ProtectRemoveOptions {
    std::string id;
    std::string ref_pattern;
};

void register_repos(Group& group);

std::expected<void, CliError> run_create(const CreateOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_bind(const BindOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_protect_list(const ProtectListOptions& options,
                                               KorvelClient& client, const RunContext& ctx);
std::expected<void, CliError> run_protect_set(const ProtectSetOptions& options,
                                              KorvelClient& client, const RunContext& ctx);
std::expected<void, CliError> run_protect_remove(const ProtectRemoveOptions& options,
                                                 KorvelClient& client, const RunContext& ctx);

}  // namespace korvel::cli::repos
