// Event lookups the message verbs share: finding the channel of an existing message from its "h"
// tag, and turning the id of the message replied to into the (root, parent) pair of a reply's
// thread tags.
//
// Events are the relay's JSON objects as answered; ids and signatures are not
// verified and only the members named here are read. Each relay lookup has a
// pure half (…_from_answer) that reads the answer text, so it can be tested
// without a relay.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "nostr/hash.h"
#include "nostr/json_walk.h"
#include "sdk/message.h"
#include "sdk/uuid.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::messages {

// An event id as users write it (64 hex digits, a note, or "nostr:" and a
// note) as its 32 bytes; User "invalid event ID: Invalid event ID" otherwise.
std::expected<nostr::Bytes32, CliError> event_id_bytes(std::string_view text);

// The channel named by the first usable "h" tag of the first event of the
// answer to {"ids": [event_id]}; only that event is read.
std::expected<sdk::Uuid, CliError> channel_from_answer(std::string_view answer,
                                                       std::string_view event_id);
std::expected<sdk::Uuid, CliError> resolve_channel_id(const KorvelClient& client,
                                                      std::string_view event_id);

// The root id of the thread a message belongs to, from its tags: the last
// "root"-marked e tag, else the last "reply"-marked one, else none. Only e
// tags of at least four elements with a 64-hex-digit id count.
std::optional<std::string> find_root_from_tags(nostr::JsonValue tags);

// The thread reference of a reply to `reply_to` (already parsed as `parent`)
// from the first event of the answer to {"ids": [reply_to], "limit": 1}.
std::expected<sdk::Thread, CliError> thread_from_answer(std::string_view answer,
                                                        std::string_view reply_to,
                                                        const nostr::Bytes32& parent);
std::expected<sdk::Thread, CliError> resolve_thread_ref(const KorvelClient& client,
                                                        std::string_view reply_to);

}  // namespace korvel::cli::messages
