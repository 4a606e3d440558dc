// Owner attestation (NIP-OA): the ["auth", owner, conditions, signature] tag
// by which an owner vouches for an agent key. Reading checks its shape and
// the conditions grammar; verifying checks the owner's signature. Nothing
// here evaluates the conditions against an event.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/event.h"
#include "nostr/hash.h"
#include "sdk/sdk_error.h"

namespace korvel::sdk::nip_oa {

// The start of every text an owner signs; whatever signs owners' tags must
// use the same label.
inline constexpr std::string_view kPreimageLabel = "nostr:agent-auth";
static_assert(kPreimageLabel.size() == 16);

// The elements of a top-level JSON array. "invalid JSON: {}" or
// "auth tag must be a JSON array".
std::expected<std::vector<nlohmann::json>, SdkError> parse_json_array(std::string_view text);

// One or more ASCII digits without sign or leading zero, at most `maximum`.
std::expected<void, SdkError> validate_canonical_decimal(std::string_view name,
                                                         std::string_view value,
                                                         std::uint64_t maximum);

// "" or clauses "kind=N", "created_at<N", "created_at>N" joined by "&".
std::expected<void, SdkError> validate_conditions(std::string_view conditions);

// label ":" agent key in lower-case hex ":" conditions.
std::string build_preimage(const nostr::Bytes32& agent_public_key, std::string_view conditions);

// Shape and grammar only (lower-case hex required); the four strings unchanged.
std::expected<nostr::Tag, SdkError> parse_auth_tag(std::string_view json_text);

// Verifies the owner's signature for `agent_public_key`; returns the owner key.
std::expected<nostr::Bytes32, SdkError> verify_auth_tag(std::string_view json_text,
                                                        const nostr::Bytes32& agent_public_key);

}  // namespace korvel::sdk::nip_oa
