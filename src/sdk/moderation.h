// Builders of the workspace-wide moderation events: ban, unban, time-out,
// its early end, and the resolution of a report. No channel tag; empty content.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sdk/checks.h"

namespace korvel::sdk {

// Kind 9040: ["p", target], ["expiration", time], ["reason", reason].
BuildResult build_moderation_ban(std::string_view target_pubkey,
                                 std::optional<std::uint64_t> expiration,
                                 std::optional<std::string_view> reason);
// Kind 9041: ["p", target].
BuildResult build_moderation_unban(std::string_view target_pubkey);
// Kind 9042: ["p", target], ["expiration", until], ["reason", reason].
BuildResult build_moderation_timeout(std::string_view target_pubkey, std::uint64_t until,
                                     std::optional<std::string_view> reason);
// Kind 9043: ["p", target].
BuildResult build_moderation_untimeout(std::string_view target_pubkey);
// Kind 9044: ["report", id], ["status", status], ["action", action],
// ["reason", reason]. Status "resolved" or "dismissed"; action one of
// delete, kick, ban, timeout, dismiss, escalate.
BuildResult build_moderation_resolve_report(std::string_view report_event_id,
                                            std::string_view status, std::string_view action,
                                            std::optional<std::string_view> reason);

}  // namespace korvel::sdk
