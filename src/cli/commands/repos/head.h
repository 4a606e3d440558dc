// The read-modify-write cycle of a repository announcement: find the
// caller's head, and submit its successor with the conflict check.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "client/error.h"
#include "nostr/event.h"
#include "nostr/json_walk.h"
#include "sdk/unsigned_event.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::repos {

// The head among a query's events (an answer read_strict_answer took):
// only announcements by `own_pubkey` whose repository id is `repo_id` and
// whose id (recomputed) and signature verify count, for the head is
// re-signed as the user's own; of those the newest, the earlier in the
// answer on equal creation times. Candidates are verified newest first,
// only until one passes.
std::optional<nostr::Event> choose_head(nostr::JsonValue answer, std::string_view own_pubkey,
                                        std::string_view repo_id);

// Checks the id, asks the relay for the caller's newest announcement with
// it and returns the head; NotFound "repository {} was not found for the
// current identity" when there is none.
std::expected<nostr::Event, CliError> current_repo(const KorvelClient& client,
                                                   const std::string& repo_id);

// Signs (adding this run's auth tag) and submits a rebuilt announcement,
// checks the answer and prints the normalised write answer.
std::expected<void, CliError> submit_repo_update(const KorvelClient& client,
                                                 const sdk::UnsignedEvent& event, Output& out);

}  // namespace korvel::cli::repos
