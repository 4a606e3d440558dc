// The settings mapping of a persona file's frontmatter, read from a YAML
// tree under the persona schema: which keys exist, which values each takes,
// and the reader texts of a refusal.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "persona/persona.h"
#include "persona/yaml_document.h"

namespace korvel::persona {

struct Frontmatter {
    // The three texts a persona requires, still optional as read.
    std::optional<std::string> name;
    std::optional<std::string> display_name;
    std::optional<std::string> description;
    // Every other setting; its three texts and its prompt stay empty.
    PersonaConfig rest;
};

// The settings, or the refusal: an optional "path: " of a nested value, the
// message, and the value's position.
std::expected<Frontmatter, std::string> read_frontmatter(const yaml::Node& document);

}  // namespace korvel::persona
