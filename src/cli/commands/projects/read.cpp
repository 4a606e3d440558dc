// `projects get` and `projects list`: plain reads of any owner's projects.
#include <nlohmann/json.hpp>

#include "cli/commands/projects/head.h"
#include "cli/event_output.h"
#include "cli/commands/projects/projects.h"
#include "cli/commands/projects/records.h"
#include "cli/identifiers.h"
#include "client/client.h"
#include "sdk/checks.h"
#include "sdk/project.h"

namespace korvel::cli::projects {

namespace {

// The --owner text after its check, used as typed; else the caller's key.
std::expected<std::string, CliError> owner_text(const std::optional<std::string>& owner,
                                                const KorvelClient& client) {
    // The caller's key needs no check, so only typed text goes through the validation below.
    if (!owner) return client.keys().public_key_hex();
    if (auto valid = validate_hex64(*owner); !valid) return std::unexpected(valid.error());
    return *owner;
}

}  // namespace

// Checks the slug and owner first, then fetches the head and prints its summary as one line.
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_project_slug(options.slug); !valid)
        return std::unexpected(valid.error());
    auto owner = owner_text(options.owner, client);
    if (!owner) return std::unexpected(owner.error());
    // The result has two layers: an error means the fetch failed, while a value holding nothing
    // means the fetch worked and no project was found. The two are told apart below and give
    // different errors.
    auto head = fetch_project(client, options.slug, *owner);
    if (!head) return std::unexpected(head.error());
    if (!*head) {
        // The message names the owner as typed, or "current identity" when --owner was left out,
        // so the user sees which key was searched.
        return std::unexpected(CliError::not_found("project " + sdk::quoted(options.slug) +
                                                   " not found for " +
                                                   options.owner.value_or("current identity")));
    }
    ctx.out.line(project_summary(**head));
    return {};
}

// Sends one filter and hands the answer to print_query_answer, so unlike `get` it builds no
// summary of its own.
std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    auto owner = owner_text(options.owner, client);
    if (!owner) return std::unexpected(owner.error());
    // Authors and kinds are arrays because a Nostr filter matches any value in a list; here each
    // list holds one. Both conditions must hold, so only project events signed by this owner
    // match.
    nlohmann::json filter = {{"authors", nlohmann::json::array({*owner})},
                             {"kinds", nlohmann::json::array({sdk::kKindProject})}};
    // The key is added only when a limit was given. With --limit 5 the filter gains "limit":5,
    // otherwise it has no such key.
    if (options.limit) filter["limit"] = *options.limit;
    return print_query_answer(client, filter, ctx.out);
}

}  // namespace korvel::cli::projects
