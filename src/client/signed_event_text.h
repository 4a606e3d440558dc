// A signed event read from its text as the relay sent it, without building
// its tree: a set of a large team's emoji is held as the canonical text of
// its tags, about the size it came in, ready to be verified.
#pragma once

#include <optional>
#include <string_view>

#include "nostr/event.h"

namespace korvel {

// The event when the text has the shapes and lengths nostr::from_json asks
// for (a member named twice keeping its last value, as in a tree), with
// every tag in `tag_text`; none otherwise. The signature is not checked.
// The text was read whole before (a HeldAnswer's element).
std::optional<nostr::Event> read_signed_event(std::string_view text);

}  // namespace korvel
