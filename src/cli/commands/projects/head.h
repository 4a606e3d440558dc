// How the `projects` commands reach the relay: the head lookup (plain for
// reads, verified for every rewrite) and the submission of a project event.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "cli/output.h"
#include "client/error.h"
#include "nostr/event.h"
#include "sdk/unsigned_event.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::projects {

// The newest project event of `owner_hex` with `slug`, as the relay sent it
// (no checks); none when the relay has none.
std::expected<std::optional<nostr::Event>, CliError> fetch_project(const KorvelClient& client,
                                                                   std::string_view slug,
                                                                   std::string_view owner_hex);

// The caller's own head: the newest of the events whose kind, author, "d",
// id and signature are right (cli/head_update.h); a foreign or forged event
// is ignored.
std::expected<std::optional<nostr::Event>, CliError> fetch_own_project(const KorvelClient& client,
                                                                       std::string_view slug);

// Signs and submits; a newer head ("duplicate") is Conflict "project changed
// concurrently; retry". Prints the normalised answer.
std::expected<void, CliError> submit_project(const KorvelClient& client,
                                             const sdk::UnsignedEvent& event, Output& out);

}  // namespace korvel::cli::projects
