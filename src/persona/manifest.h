// The pack manifest, ".plugin/plugin.json": the pack's identity, the
// persona files to load in order, optional instructions and MCP documents,
// and pack-wide behavioural defaults.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persona/persona.h"

namespace korvel::persona {

struct Engines {
    std::optional<std::string> korvel;
};

struct BehavioralDefaults {
    std::optional<std::string> model;
    std::optional<double> temperature;
    std::optional<std::uint64_t> max_context_tokens;
    std::optional<std::vector<std::string>> subscribe;
    std::optional<RespondTo> triggers;  // also read under `respond_to`
    std::optional<bool> thread_replies;
    std::optional<bool> broadcast_replies;
};

// A manifest whose identity texts are present and not blank; every text
// exactly as written.
struct Manifest {
    std::string id;
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::optional<std::string> author;
    std::optional<std::string> license;
    std::optional<std::string> homepage;
    std::vector<std::string> keywords;
    std::optional<Engines> engines;
    std::vector<std::string> personas;
    std::optional<std::string> pack_instructions;
    std::optional<std::string> mcp_config;
    std::optional<std::string> hooks_config;
    std::optional<BehavioralDefaults> defaults;
};

struct ManifestError {
    enum class Kind { Io, Json, MissingField };
    Kind kind;
    std::string detail;

    std::string message() const;
};

// The whole manifest text: one strict JSON object whose listed keys have
// their types and occur once (unknown keys are skipped), then `id`, `name`
// and `version` present, then not blank.
std::expected<Manifest, ManifestError> parse_manifest(std::string_view text);

// The JSON object the defaults merge reads: set fields only, keys sorted,
// the triggers under `triggers`.
nlohmann::json defaults_json(const BehavioralDefaults& defaults);

}  // namespace korvel::persona
