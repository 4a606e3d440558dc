// The relay's archived-identities snapshot (kind 13535), trusted only after
// it is verified against the relay's own key from its information document.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "nostr/event.h"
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

// Kind, author, the single NIP-70 "-" tag, id and signature, in this order;
// then the `p` values that are 64 hex digits, as stored, in tag order.
std::expected<std::vector<std::string>, CliError> verify_archived_event(const nostr::Event& event,
                                                                        std::string_view relay_key);

// The archived keys from the answer to the snapshot query: empty when the
// relay has no snapshot; only the first event is read.
std::expected<std::vector<std::string>, CliError> archived_from_answer(std::string_view body,
                                                                       std::string_view relay_key);

// Reads the information document, queries the snapshot and verifies it.
std::expected<std::vector<std::string>, CliError> fetch_archived_snapshot(KorvelClient& client);

}  // namespace korvel::cli::agents
