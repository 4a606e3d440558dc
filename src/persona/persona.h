// Persona files: a YAML frontmatter of settings between two "---" lines,
// then the persona's system prompt. Parsing works on text in memory; the
// pack loader reads the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persona/shared.h"

namespace korvel::persona {

inline constexpr std::size_t kMaxFrontmatterBytes = 1048576;
inline constexpr std::size_t kMaxBodyBytes = 262144;

using EnvMap = std::map<std::string, std::string>;

// One MCP server a persona declares: the command that starts it, its
// arguments and its environment. Arguments and environment that YAML
// aliases repeat are one value shared by every server that names them.
struct McpServerConfig {
    std::string name;
    std::string command;
    Shared<std::vector<std::string>> args;
    Shared<EnvMap> env;
};

// Which messages the persona answers.
struct RespondTo {
    std::optional<bool> mentions;
    std::vector<std::string> keywords;
    std::optional<bool> all_messages;
};

struct Hooks {
    std::optional<std::string> on_start;
    std::optional<std::string> on_stop;
    std::optional<std::string> on_message;
};

struct PersonaConfig {
    std::string name;
    std::string display_name;
    std::optional<std::string> avatar;
    std::string description;
    std::optional<std::string> version;
    std::optional<std::string> author;
    std::vector<std::string> skills;
    std::vector<McpServerConfig> mcp_servers;
    std::optional<std::vector<std::string>> subscribe;
    std::optional<RespondTo> triggers;
    std::optional<std::string> model;
    std::optional<std::string> runtime;
    std::optional<double> temperature;
    std::optional<std::uint64_t> max_context_tokens;
    std::optional<bool> thread_replies;
    std::optional<bool> broadcast_replies;
    std::optional<Hooks> hooks;
    std::string prompt;
};

struct PersonaError {
    enum class Kind {
        Io,
        MissingDelimiters,
        FrontmatterTooLarge,
        BodyTooLarge,
        FileTooLarge,
        Yaml,
        MissingField,
    };
    Kind kind;
    std::string detail;  // the OS error, size text, YAML error or field label

    std::string message() const;
};

// The frontmatter text and the body, both views into `text`; only
// MissingDelimiters can fail, and no size bound applies.
std::expected<std::pair<std::string_view, std::string_view>, PersonaError> split_frontmatter(
    std::string_view text);

// The whole persona file, checked in this order: delimiters, frontmatter
// and body bounds, YAML settings, required texts present, then non-blank.
std::expected<PersonaConfig, PersonaError> parse_persona_md(std::string_view text);

// The JSON forms the defaults merge and the resolver read (keys sorted).
nlohmann::json mcp_server_json(const McpServerConfig& server);
nlohmann::json respond_to_json(const RespondTo& triggers);
nlohmann::json persona_json(const PersonaConfig& persona);

}  // namespace korvel::persona
