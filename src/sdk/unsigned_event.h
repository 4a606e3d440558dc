// What every builder returns: an event that still has to be signed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nostr/event.h"

namespace korvel::sdk {

struct UnsignedEvent {
    std::uint16_t kind = 0;
    std::string content;
    nostr::Tags tags;
    // Chosen by read-modify-write callers; the signer uses "now" otherwise.
    std::optional<std::uint64_t> created_at;
    // Off: signing drops "p" tags naming the signer. Only identity archive
    // requests turn it on.
    bool allow_self_tag = false;
    // Tags after `tags`, as their JSON text: a builder of a long list
    // writes it so, and the text is signed and sent as it is.
    nostr::TagText tag_text;
};

}  // namespace korvel::sdk
