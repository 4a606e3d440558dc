// The relay's archived-identities snapshot (kind 13535), trusted only after
// it is verified against the relay's own key from its information document.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "client/error.h"
#include "nostr/json_walk.h"
#include "sdk/kinds.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::agents {

inline constexpr sdk::EventKind kArchivedIdentitiesKind = sdk::kKindArchivedIdentities;

// The `self` text in lower case when it is exactly 64 hex digits.
std::expected<std::string, CliError> normalize_relay_self_hex(std::string_view self);

// The relay's key (lower case) from the body of its information document.
std::expected<std::string, CliError> relay_key_from_info(std::string_view body);

// {"authors":[key],"kinds":[13535],"limit":1}
nlohmann::json archived_snapshot_filter(std::string_view relay_key);

// The snapshot event, where it lies in its answer, checked as a NIP-01
// event ("archived-identities event is malformed: {}"), then its kind,
// author, the single NIP-70 "-" tag, id and signature, in this order; then
// each `p` value that is 64 hex digits handed to `archived`, as stored, in
// tag order.
std::expected<void, CliError> verify_archived_event(
    nostr::JsonValue event, std::string_view relay_key,
    const std::function<void(std::string_view)>& archived);

// The archived keys from the answer to the snapshot query: none when the
// relay has no snapshot; only the first event is read.
std::expected<void, CliError> read_archived_answer(
    std::string_view body, std::string_view relay_key,
    const std::function<void(std::string_view)>& archived);

// Reads the information document, queries the snapshot and verifies it.
std::expected<std::vector<std::string>, CliError> fetch_archived_snapshot(KorvelClient& client);
// The same printed as `agents archived` prints it, {"archived":[...]} and a
// line feed, each key written as it is handed over: only a verified
// snapshot's keys are, so nothing is printed for one that fails.
std::expected<void, CliError> print_archived_snapshot(KorvelClient& client, Output& out);

}  // namespace korvel::cli::agents
