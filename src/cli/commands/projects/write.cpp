// `projects create` and `projects delete`.
#include <nlohmann/json.hpp>

#include "cli/commands/projects/head.h"
#include "cli/commands/projects/projects.h"
#include "cli/commands/projects/records.h"
#include "cli/identifiers.h"
#include "cli/publish.h"
#include "client/client.h"
#include "client/write_reply.h"
#include "nostr/json.h"
#include "sdk/checks.h"
#include "sdk/project.h"

namespace korvel::cli::projects {

namespace {

// Counted in bytes: 64 emoji of four bytes each fit exactly, a 65th makes 260 and is refused.
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::string_view kDeleteDominated = "delete event was dominated; a newer head exists";

}  // namespace

// Checks the arguments, makes sure the caller has no project under this slug, then builds and
// submits the event. The argument checks come before the fetch, so a typing error is reported
// without asking for the head.
std::expected<void, CliError> run_create(const CreateOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (auto valid = validate_project_slug(options.slug); !valid)
        return std::unexpected(valid.error());
    // Bare ids are expanded with the caller's key, so they always mean the caller's own
    // repositories.
    auto members = member_list(options.repo, client.keys().public_key_hex());
    if (!members) return std::unexpected(members.error());
    if (options.channel) {
        if (auto valid = validate_uuid(*options.channel); !valid)
            return std::unexpected(valid.error());
    }
    // The builder takes the visibility as text. Empty means the option was not given and is passed
    // on as such.
    std::optional<std::string> visibility;
    if (options.visibility) {
        visibility = visibility_name(*options.visibility);
        if (auto valid = validate_visibility(*visibility); !valid)
            return std::unexpected(valid.error());
    }
    if (options.name && options.name->size() > kMaxNameBytes) {
        return std::unexpected(CliError::user("project name must not exceed 256 bytes (got " +
                                              std::to_string(options.name->size()) + ")"));
    }
    // Only a verified head of our own blocks the creation.
    auto head = fetch_own_project(client, options.slug);
    // Three outcomes: an error stops here because the absence of a project is then unproven, a
    // head found is a conflict, and an empty result lets the creation go on. Treating an error as
    // "none" could replace an existing project, since a later event with the same slug takes its
    // place.
    if (!head) return std::unexpected(head.error());
    if (*head) {
        return std::unexpected(
            CliError::conflict("project " + sdk::quoted(options.slug) +
                               " already exists; use 'korvel projects update' to modify it"));
    }
    auto event = sdk::build_project(options.slug, options.name, options.description, *members,
                                    options.channel, visibility);
    // Reported as a user error, because the builder's input comes from the command's own
    // arguments.
    if (!event) return std::unexpected(CliError::user(event.error().text()));
    return submit_project(client, *event, ctx.out);
}

// Reads the head, submits a deletion dated just after it, then reads again to see whether the
// project is gone. Success is printed only after that second read finds nothing.
std::expected<void, CliError> run_delete(const DeleteOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (auto valid = validate_project_slug(options.slug); !valid)
        return std::unexpected(valid.error());
    auto head = fetch_own_project(client, options.slug);
    if (!head) return std::unexpected(head.error());
    // Without a head there is no time to build on, so a missing project is an error and not a
    // silent success.
    if (!*head) return std::unexpected(project_not_found(options.slug));
    // Under NIP-09 a deletion of an addressable event covers versions up to its own created_at.
    // One second past the head covers the head, while a version written later than that stays in
    // force.
    auto created_at = next_timestamp(**head);
    if (!created_at) return std::unexpected(created_at.error());
    // The target is named by kind, owner and slug rather than by event id, so it covers the
    // versions of the project and not just one event.
    auto event = sdk::build_delete_addressable(sdk::kKindProject, client.keys().public_key_hex(),
                                               options.slug);
    if (!event) {
        return std::unexpected(
            CliError::other("failed to build delete event: " + event.error().text()));
    }
    // Must be set before signing, because created_at is part of the signed content.
    event->created_at = *created_at;
    auto answer = sign_and_submit(client, *event);
    if (!answer) return std::unexpected(answer.error());
    if (auto reply = parse_write_response(*answer, kDeleteDominated); !reply)
        return std::unexpected(reply.error());

    // The answer says the deletion was stored, not that it took effect.
    auto survivor = fetch_own_project(client, options.slug);
    if (!survivor) return std::unexpected(survivor.error());
    // A head found now outlived the deletion, so the command reports a conflict with that head's
    // time in place of success.
    if (*survivor) {
        return std::unexpected(CliError::conflict(
            "project " + sdk::quoted(options.slug) + " still exists (head at " +
            std::to_string((*survivor)->created_at) + "); a concurrent write raced the delete"));
    }
    ctx.out.line(nostr::json_compact(nlohmann::json{{"deleted", options.slug}, {"status", "ok"}}));
    return {};
}

}  // namespace korvel::cli::projects
