// The `workflows` group: a channel's workflow definitions (kind 30620, YAML
// content kept as text), their triggers, their runs and step approvals.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/registry.h"
#include "client/error.h"

namespace korvel::cli::workflows {

struct ListOptions {
    std::string channel;
};

struct GetOptions {
    std::string workflow;
};

// Holds no workflow id: run_create makes one, and the printed id is the relay's if the answer
// names one.
struct CreateOptions {
    std::string channel;
    std::string yaml;  // "-" reads standard input
};

// Both ids are parsed before the YAML is read, so a malformed id fails without using up standard
// input.
struct UpdateOptions {
    std::string channel;
    std::string workflow;
    std::string yaml;  // "-" reads standard input
};

struct DeleteOptions {
    std::string workflow;
};

struct TriggerOptions {
    std::string workflow;
    // Unset selects the plain trigger event; any text given, even an empty one, goes through
    // inputs_content and may be refused there.
    std::optional<std::string> inputs;
};

struct RunsOptions {
    std::string workflow;
    // Unset records that the flag was not given, which a plain number could not tell from 0.
    std::optional<std::uint32_t> limit;
};

struct ApproveOptions {
    std::string token;  // a secret: never sent, printed or echoed
    // Matches the default of the flag, so a struct filled without the command line approves as
    // well.
    bool approved = true;
    // Unset and empty lead to the same event, since run_approve passes "" for both.
    std::optional<std::string> note;
};

std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
// The result is written to ctx.out before the return; the returned value carries only a failure.
std::expected<void, CliError> run_create(const CreateOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_update(const UpdateOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_delete(const DeleteOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_trigger(const TriggerOptions& options, KorvelClient& client,
                                          const RunContext& ctx);
std::expected<void, CliError> run_runs(const RunsOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_approve(const ApproveOptions& options, KorvelClient& client,
                                          const RunContext& ctx);

// The command table holds this function's address in its "workflows" row.
void register_workflows(Group& group);

}  // namespace korvel::cli::workflows
