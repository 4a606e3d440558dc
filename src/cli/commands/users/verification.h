// Whether an agent's profile carries its owner's attestation: the NIP-OA
// "auth" tag must verify for the agent's key, name the expected owner and
// admit the profile event through its conditions.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::cli::users {

// The member `key` of an event object when it is a non-negative JSON integer.
std::optional<std::uint64_t> non_negative_member(const nlohmann::json& event, const char* key);

// One of "verified", "invalid_agent_pubkey", "missing_auth",
// "multiple_auth_tags", "invalid_auth", "owner_mismatch",
// "condition_mismatch" (the first test that fails). The caller hands in an
// event whose id and signature it has checked.
std::string owner_verification(const nlohmann::json& profile_event,
                               std::string_view expected_owner);

// True when every "&"-separated clause of the tag's conditions holds for the
// event's kind and created_at: "kind=N", "created_at<N", "created_at>N"
// (N an unsigned 64-bit decimal, "+" allowed), or an empty clause.
bool auth_conditions_apply(const nlohmann::json& auth_tag, const nlohmann::json& event);

}  // namespace korvel::cli::users
