// The strict reader of a relay's query answer for commands that rewrite
// what they read: the whole answer is one JSON array of NIP-01 events, or
// it is refused. Commands that only print an answer never parse it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "nostr/event.h"

namespace korvel {

// The events in answer order. Each element must be a NIP-01 event object:
// id and pubkey 64 and sig 128 lower-case hex digits, created_at an unsigned
// integer, kind 0-65535, tags an array of arrays of strings, content a
// string. One bad element fails the whole answer: Other "failed to parse
// relay response: {}". Ids and signatures are not verified here. The events
// held take at most answer_hold_bytes (event_bytes each), or the answer is
// answer_too_large.
std::expected<std::vector<nostr::Event>, CliError> parse_events(std::string_view body);

// The same events handed to `take` one at a time as they are read (one
// element's tree alive at a time), with the same errors, which come only
// once the whole answer has been read: what `take` saw belongs to no valid
// answer until this returns.
std::expected<void, CliError> for_each_strict_event(
    std::string_view body, const std::function<void(nostr::Event&&)>& take);

// The newest of the events offered one at a time, kept alone: among those
// of the highest created_at the first offered, where a stable sort newest
// first would put it.
class NewestEvent {
  public:
    void offer(nostr::Event&& event);
    std::optional<nostr::Event> take() && { return std::move(newest_); }

  private:
    std::optional<nostr::Event> newest_;
};

// What an event takes in memory: its strings and the vectors of its tags.
std::size_t event_bytes(const nostr::Event& event);

}  // namespace korvel
