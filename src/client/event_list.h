// The strict reader of a relay's query answer for commands that rewrite
// what they read: the whole answer is one JSON array of NIP-01 events, or
// it is refused. Commands that only print an answer never parse it.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "nostr/event.h"

namespace korvel {

// The events in answer order. Each element must be a NIP-01 event object:
// id and pubkey 64 and sig 128 lower-case hex digits, created_at an unsigned
// integer, kind 0-65535, tags an array of arrays of strings, content a
// string. One bad element fails the whole answer: Other "failed to parse
// relay response: {}". Ids and signatures are not verified here.
std::expected<std::vector<nostr::Event>, CliError> parse_events(std::string_view body);

}  // namespace korvel
