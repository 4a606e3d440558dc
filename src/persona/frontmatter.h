// The settings mapping of a persona file's frontmatter, read from a YAML
// tree under the persona schema: which keys exist, which values each takes,
// and the reader texts of a refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "persona/persona.h"
#include "persona/yaml_document.h"

namespace korvel::persona {

struct Frontmatter {
    std::optional<std::string> name;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar;
    std::optional<std::string> description;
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
};

// The settings, or the refusal: an optional "path: " of a nested value, the
// message, and the value's position.
std::expected<Frontmatter, std::string> read_frontmatter(const yaml::Node& document);

}  // namespace korvel::persona
