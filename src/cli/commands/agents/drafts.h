// Agent drafts for the owner: a create-agent or edit-agent request, checked
// field by field, wrapped in an observer record, encrypted to the owner and
// signed as an observer frame (kind 24200, "telemetry"). Nothing is sent
// here; the agents group publishes the frame.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/error.h"
#include "nostr/event.h"
#include "nostr/keys.h"

namespace korvel::cli::agents {

inline constexpr std::size_t kMaxChannelChars = 128;
inline constexpr std::size_t kMaxCreateNameChars = 120;
inline constexpr std::size_t kMaxAgentNameChars = 120;
inline constexpr std::size_t kMaxFieldChars = 300;
inline constexpr std::size_t kMaxPromptChars = 20'000;

struct DraftRequest {
    nostr::Event event;
    std::string request_id;
    std::string action;  // "create" or "update"
};

struct UpdateFields {
    std::optional<std::string> display_name;
    std::optional<std::string> system_prompt;
    std::optional<std::string> runtime;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> respond_to;  // "owner-only" or "anyone"
};

// User "{label} is too long (max {max} characters)".
CliError too_long(std::string_view label, std::size_t max);

// The text trimmed of White_Space: User "{label} is required" when nothing
// is left, "{label} is too long (max {max} characters)" over `max`
// characters.
std::expected<std::string, CliError> required(std::string_view text, std::string_view label,
                                              std::size_t max);
// Absent stays absent; a given text goes through required with max 300.
std::expected<std::optional<std::string>, CliError> optional(const std::optional<std::string>& text,
                                                             std::string_view label);

std::expected<DraftRequest, CliError> build_create(const nostr::Keys& keys,
                                                   const nostr::Bytes32& owner,
                                                   std::string_view channel,
                                                   std::string_view display_name,
                                                   std::string_view system_prompt);

std::expected<DraftRequest, CliError> build_update(const nostr::Keys& keys,
                                                   const nostr::Bytes32& owner,
                                                   std::string_view channel,
                                                   std::string_view agent_name,
                                                   const UpdateFields& fields);

// The clock's time as RFC 3339 in UTC: "+00:00", and 0, 3, 6 or 9
// fractional digits, as few as the value needs.
std::string rfc3339_utc(std::int64_t seconds, std::uint32_t nanos);

}  // namespace korvel::cli::agents
