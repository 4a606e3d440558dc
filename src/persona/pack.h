// Loading a persona pack directory: the manifest, every persona file it
// lists (parsed and merged with the pack's defaults), the instructions, the
// MCP document and where the skills are. Every file read stays inside the
// pack and is size-bounded (pack_files.h); a persona file listed again, by
// any name or link, is read and parsed once. What the pack's defaults give
// every persona is built once and shared, and every read and everything
// built counts, once, against the pack's one ceiling (pack_budget.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "persona/merge.h"
#include "persona/pack_files.h"
#include "persona/shared.h"

namespace korvel::persona {

// What a loaded pack keeps of its manifest.
struct PackManifestData {
    std::string id;
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::vector<std::string> personas;  // as written
    std::optional<std::string> pack_instructions;
    std::optional<std::string> mcp_config;
    std::optional<nlohmann::json> defaults;  // the JSON form of the manifest's defaults
};

struct LoadedPersona {
    std::filesystem::path path;  // canonical
    std::string name;
    std::string display_name;
    std::string description;
    std::optional<std::string> avatar;
    Shared<std::optional<std::string>> model;  // effective
    std::optional<std::string> runtime;
    Shared<std::vector<std::string>> subscribe;    // effective
    Shared<std::optional<TriggersData>> triggers;  // effective
    std::vector<std::string> skills;
    std::vector<McpServerConfig> mcp_servers;  // the persona's own
    std::optional<HooksData> hooks;
    std::string prompt;
    std::optional<double> temperature;                // effective
    std::optional<std::uint64_t> max_context_tokens;  // effective
    bool thread_replies = true;                       // effective
    bool broadcast_replies = false;                   // effective
};

struct LoadedPack {
    PackManifestData manifest;
    // In manifest order; a file listed again under the same path is the
    // same record.
    std::vector<Shared<LoadedPersona>> personas;
    std::optional<std::string> instructions;
    std::optional<nlohmann::json> mcp_json;
    std::optional<std::filesystem::path> skills_dir;
    // What loading used of the pack's ceiling; resolution and validation
    // go on counting from here.
    PackBudget budget;
};

std::size_t held_bytes(const std::optional<TriggersData>& triggers);
// The bytes a loaded persona holds, as the pack's ceiling counts them: a
// value shared with one counted before is not counted again.
std::size_t held_bytes(const LoadedPersona& persona, Counted& counted);

// The pack under `root` (as the user gave it), or the first failure.
std::expected<LoadedPack, PackError> load_pack(const std::filesystem::path& root);

}  // namespace korvel::persona
