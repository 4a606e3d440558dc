// The `projects` group: an owner's multi-repository projects (kind 30621,
// addressable by slug), created, read, listed, edited by read-modify-write
// of the owner's own verified head and deleted with a NIP-09 deletion whose
// effect is checked.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/registry.h"
#include "client/error.h"

namespace korvel::cli::projects {

// Two states only. Whether the user gave a visibility at all is carried by the std::optional
// around it in the option structs.
enum class ProjectVisibility { Listed, Unlisted };

// Filled by the parser and checked in run_create. An empty optional means the option was not
// typed, which differs from an empty string.
struct CreateOptions {
    std::string slug;
    // Values as typed, bare ids and full coordinates mixed; member_list expands them and refuses
    // duplicates.
    std::vector<std::string> repo;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> channel;
    std::optional<ProjectVisibility> visibility;
};

struct GetOptions {
    std::string slug;
    // Empty stands for the caller's own key. A given value must pass the 64-digit hex check before
    // it is used.
    std::optional<std::string> owner;
};

struct ListOptions {
    std::optional<std::string> owner;
    // Empty leaves the limit out of the query, so the number of results is then up to the relay.
    std::optional<std::uint32_t> limit;
};

struct AddRepoOptions {
    std::string slug;
    std::vector<std::string> repo;
};

struct RemoveRepoOptions {
    std::string slug;
    std::vector<std::string> repo;
};

// Each metadata field has a setter and a clearer, giving three outcomes: replaced, removed, or
// left alone when neither is given. The command line refuses both for the same field and refuses a
// call with none of them.
struct UpdateOptions {
    std::string slug;
    std::optional<std::string> name;
    bool clear_name = false;
    std::optional<std::string> description;
    bool clear_description = false;
    std::optional<std::string> channel;
    bool clear_channel = false;
    std::optional<ProjectVisibility> visibility;
    bool clear_visibility = false;
};

struct DeleteOptions {
    std::string slug;
};

// "listed" or "unlisted".
std::string visibility_name(ProjectVisibility visibility);

// The run functions share one shape, so register_projects can hand each to its subcommand.
// Failures come back as a CliError.
std::expected<void, CliError> run_create(const CreateOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_add_repo(const AddRepoOptions& options, KorvelClient& client,
                                           const RunContext& ctx);
std::expected<void, CliError> run_remove_repo(const RemoveRepoOptions& options,
                                              KorvelClient& client, const RunContext& ctx);
std::expected<void, CliError> run_update(const UpdateOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_delete(const DeleteOptions& options, KorvelClient& client,
                                         const RunContext& ctx);

// Call once per group; it adds the seven subcommands with their options and handlers.
void register_projects(Group& group);

}  // namespace korvel::cli::projects
