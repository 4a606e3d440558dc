// The verified head of a replaceable event: the newest version of an
// addressable event (kind, author, "d") that the relay cannot have forged,
// which projects and emoji sets rebuild and sign again.
//
// Only events with the right kind, author and "d" value, and an id
// recomputed from the fields and a signature that both verify, count as the
// head. Among those the newest wins (created_at, then the lower id, as
// relays keep replaceable events). The candidates are verified newest
// first, and only until one passes: one signature for a genuine head,
// however many versions the relay sends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nostr/event.h"
#include "nostr/json_walk.h"
#include "sdk/kinds.h"

namespace korvel::cli {

// Which head: the addressable event of `kind` by `author` (64 hex digits,
// compared without regard to case) whose first "d" tag is `d`.
struct HeadKey {
    sdk::EventKind kind = 0;
    std::string author;
    std::string d;
};

// The events of an answer that may be the head: NIP-01 events of the
// key's kind, author and first "d" value, in answer order, read where they
// lie. Nothing is verified here.
std::vector<nostr::JsonValue> head_candidates(nostr::JsonValue answer, const HeadKey& key);

// The event when its id (recomputed) and signature verify.
std::optional<nostr::Event> verified_event(nostr::JsonValue event);

// Puts events newest first: by created_at, then the lower id, then the
// answer's order.
void sort_heads_first(std::vector<nostr::JsonValue>& events);

// The head of an answer: the newest candidate that verifies.
std::optional<nostr::Event> pick_head(nostr::JsonValue answer, const HeadKey& key);

}  // namespace korvel::cli
