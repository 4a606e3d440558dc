// Read side of the desktop application's channel template store
// (channel-templates.json). The command line never writes the store.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parser.h"
#include "client/error.h"

namespace korvel::cli::channels {

// The folder under the per-user application-data directory in which the
// desktop application keeps its data.
inline constexpr std::string_view kDesktopAppIdentifier = "dev.korvel.desktop";

struct TemplateAgentEntry {
    std::string persona_id;
};

struct TemplateTeamEntry {
    std::string team_id;
};

struct TemplateAgentRoster {
    std::vector<TemplateAgentEntry> personas;
    std::vector<TemplateTeamEntry> teams;
};

struct ChannelTemplateRecord {
    std::string name;
    std::optional<std::string> description;
    std::string channel_type;
    std::string visibility;
    std::optional<std::string> canvas_template;
    TemplateAgentRoster agents;
};

std::string default_channel_type();
std::string default_visibility();

// The store's path below an application-data directory chosen from
// XDG_DATA_HOME (when absolute) or HOME/.local/share; nullopt when neither
// gives a directory.
std::optional<std::string> default_templates_path(const char* xdg_data_home, const char* home);

// The override unchanged, else the path under the user's application-data
// directory (read from the environment through `env`).
std::expected<std::string, CliError> resolve_templates_path(
    const std::optional<std::string>& path_override, const EnvLookup& env);

// Strict reading of the store's text: unknown keys are ignored, duplicate
// keys, wrong types and missing required keys are errors. The error is a
// description of the fault, without the path.
std::expected<std::vector<ChannelTemplateRecord>, std::string> parse_templates(
    std::string_view text);

std::expected<std::vector<ChannelTemplateRecord>, CliError> load_templates(const std::string& path);

// The first record whose name equals the request, ASCII letters folded.
std::expected<ChannelTemplateRecord, CliError> find_template(const std::string& path,
                                                             std::string_view name);

}  // namespace korvel::cli::channels
