// The pure halves of the channels verbs, and creation from a template.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/channels/channels.h"
#include "cli/commands/channels/roster.h"

namespace korvel::cli::channels {

// The ttl of an ephemeral channel: 1 to 2147483647 seconds.
std::expected<std::int32_t, CliError> validate_ttl_seconds(std::uint64_t seconds);

// The add-policy deployment rule for the variable's value (nullopt: unset
// or not UTF-8, which allows every policy).
std::expected<void, CliError> check_policy_allowed(std::string_view policy,
                                                   const std::optional<std::string>& allowed);

// `create --template` (template_create.cpp): the template's defaults and
// roster, the channel, its canvas and its members, then one report.
std::expected<void, CliError> create_from_template(const CreateOptions& options,
                                                   KorvelClient& client, const RunContext& ctx);

// The report of a channel created from a template, keys in ascending order.
nlohmann::json build_template_report(const std::string& channel_id,
                                     const std::string& template_name, const std::string& status,
                                     bool canvas_applied, nlohmann::json members_added,
                                     nlohmann::json member_failures,
                                     const RosterResolution& roster);

// "{channel.name}" then "{template.name}" replaced in the canvas text.
std::string render_canvas(std::string_view canvas, std::string_view channel_name,
                          std::string_view template_name);

}  // namespace korvel::cli::channels
