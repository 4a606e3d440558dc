// The event vocabulary of the agent commands: identity archive and unarchive
// requests (protected events naming the target) and the wrapper of encrypted
// observer frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nostr/event.h"
#include "sdk/kinds.h"
#include "sdk/sdk_error.h"
#include "sdk/unsigned_event.h"

namespace korvel::sdk {

inline constexpr std::size_t kMaxArchiveReasonBytes = 64;
// Bounds of a NIP-44 version 2 payload's length in bytes.
inline constexpr std::size_t kMinNip44PayloadBytes = 132;
inline constexpr std::size_t kMaxNip44PayloadBytes = 87472;

inline constexpr std::string_view kFrameTelemetry = "telemetry";
inline constexpr std::string_view kFrameControl = "control";

// The target's owner attestation: "auth", owner key, conditions, signature.
using AuthTagStrings = std::array<std::string, 4>;

// ["-"], ["p", target], then ["reason", ..], ["replaced-by", ..], ["auth", ...]
// as given.
std::expected<nostr::Tags, SdkError> identity_archive_tags(
    const std::string& target_pubkey, const std::optional<std::string>& reason,
    const std::optional<std::string>& replaced_by, const std::optional<AuthTagStrings>& auth_tag);

// Both requests allow the target to be the signer itself.
std::expected<UnsignedEvent, SdkError> build_archive_identity_request(
    const std::string& target_pubkey, const std::string& note,
    const std::optional<std::string>& reason, const std::optional<std::string>& replaced_by,
    const std::optional<AuthTagStrings>& auth_tag);
std::expected<UnsignedEvent, SdkError> build_unarchive_identity_request(
    const std::string& target_pubkey, const std::string& note,
    const std::optional<std::string>& reason, const std::optional<AuthTagStrings>& auth_tag);

// Only the length is looked at, not the payload itself.
bool content_looks_like_nip44(std::string_view content);

// Kind 24200 carrying an already encrypted observer payload.
std::expected<UnsignedEvent, SdkError> build_agent_observer_frame(
    const std::string& recipient_pubkey, const std::string& agent_pubkey, const std::string& frame,
    const std::string& content);

}  // namespace korvel::sdk
