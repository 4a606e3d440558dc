// Publishing a new version of a slug: the engram is built, encrypted to the
// owner and signed here (it carries no auth tag), then submitted; a
// "duplicate" answer means another writer's newer head won.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/error.h"
#include "core/engram.h"
#include "nostr/event.h"
#include "nostr/hash.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::mem {

// The body that stores `value` under `slug`: the core profile for "core".
core::engram::Body value_body(const std::string& slug, std::string value);

// Submits the engram: the relay's answer, Other for a rejection or an
// answer that is not JSON, Conflict for "duplicate".
std::expected<std::string, CliError> submit_engram(const KorvelClient& client,
                                                   const nostr::Event& event);

// Builds the next version (created_at after `previous`, the head's, when
// there is one) for `owner` and submits it; the event as sent.
std::expected<nostr::Event, CliError> publish_engram(const KorvelClient& client,
                                                     const nostr::Bytes32& owner,
                                                     const core::engram::Body& body,
                                                     std::optional<std::uint64_t> previous);

// The line on standard error after a write: "{verb} {slug} (event {id},
// created_at {seconds}{extra})".
std::string confirmation(std::string_view verb, std::string_view slug, const nostr::Event& event,
                         std::string_view extra = "");

}  // namespace korvel::cli::mem
