// Whether an agent's profile carries its owner's attestation: the NIP-OA
// "auth" tag must verify for the agent's key, name the expected owner and
// admit the profile event through its conditions.
#pragma once

#include <string>
#include <string_view>

#include "nostr/json_walk.h"

namespace korvel::cli::users {

// One of "verified", "invalid_agent_pubkey", "missing_auth",
// "multiple_auth_tags", "invalid_auth", "owner_mismatch",
// "condition_mismatch" (the first test that fails). The caller hands in an
// event whose id and signature it has checked.
std::string owner_verification(nostr::JsonValue profile_event, std::string_view expected_owner);

// True when every "&"-separated clause of the tag's conditions holds for the
// event's kind and created_at: "kind=N", "created_at<N", "created_at>N"
// (N an unsigned 64-bit decimal, "+" allowed), or an empty clause.
bool auth_conditions_apply(nostr::JsonValue auth_tag, nostr::JsonValue event);

}  // namespace korvel::cli::users
