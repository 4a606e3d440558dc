// The channels group's operations, one per subcommand; dispatch() in
// channels.cpp picks one. Each prints one result through the Output or
// returns one CliError, and prints nothing then.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/channels.h"
#include "cli/commands/channels_roster.h"

namespace korvel::cli::channels {

// Reading (channels_read.cpp).
std::expected<void, CliError> cmd_list_channels(const List& options, KorvelClient& client,
                                                OutputFormat format, Output& out);
std::expected<void, CliError> cmd_get_channel(const Get& options, KorvelClient& client,
                                              Output& out);
std::expected<void, CliError> cmd_search_channels(const Search& options, KorvelClient& client,
                                                  Output& out);
std::expected<void, CliError> cmd_channel_members(const Members& options, KorvelClient& client,
                                                  Output& out);

// Writing (channels_write.cpp).
std::expected<void, CliError> cmd_create_channel(const Create& options, KorvelClient& client,
                                                 Output& out);
std::expected<void, CliError> run_write(const Update& options, KorvelClient& client, Output& out);
std::expected<void, CliError> run_write(const Topic& options, KorvelClient& client, Output& out);
std::expected<void, CliError> run_write(const Purpose& options, KorvelClient& client, Output& out);
std::expected<void, CliError> run_write(const Join& options, KorvelClient& client, Output& out);
std::expected<void, CliError> run_write(const Leave& options, KorvelClient& client, Output& out);
std::expected<void, CliError> run_write(const Archive& options, KorvelClient& client, Output& out);
std::expected<void, CliError> run_write(const Unarchive& options, KorvelClient& client,
                                        Output& out);
std::expected<void, CliError> run_write(const Delete& options, KorvelClient& client, Output& out);
std::expected<void, CliError> run_write(const AddMember& options, KorvelClient& client,
                                        Output& out);
std::expected<void, CliError> run_write(const RemoveMember& options, KorvelClient& client,
                                        Output& out);
std::expected<void, CliError> run_write(const SetAddPolicy& options, KorvelClient& client,
                                        Output& out);

// The ttl of an ephemeral channel: 1 to 2147483647 seconds.
std::expected<std::int32_t, CliError> validate_ttl_seconds(std::uint64_t seconds);

// The add-policy deployment rule for the variable's value (nullopt: unset
// or not UTF-8, which allows every policy).
std::expected<void, CliError> check_policy_allowed(std::string_view policy,
                                                   const std::optional<std::string>& allowed);

// Creation from a template (channels_template_create.cpp).
std::expected<void, CliError> cmd_create_channel_from_template(const Create& options,
                                                               KorvelClient& client, Output& out);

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
