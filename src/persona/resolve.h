// Resolution: a loaded pack turned into each persona's effective runtime
// configuration (model and provider, MCP servers, triggers, hooks,
// instructions, environment), after the persona names are checked. What the
// pack gives every persona alike (its version, instructions and MCP
// servers) is built once and shared; personas can be resolved one at a time
// and let go, so a large pack is never held resolved whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "persona/pack.h"

namespace korvel::persona {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Effective triggers and hooks have the fields the merge gives them.
using ResolvedTriggers = TriggersData;
using ResolvedHooks = HooksData;

struct ResolvedMcpServer {
    std::string name;
    std::string command;
    std::vector<std::string> args;
    EnvVars env;  // ascending byte order of the names
};

struct ResolvedPersona {
    std::string name;
    std::string display_name;
    std::string description;
    std::optional<std::string> avatar;
    Shared<std::string> version;  // the pack's
    std::string system_prompt;
    Shared<std::optional<std::string>> instructions;  // the pack's
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> runtime;
    std::vector<std::string> subscribe;
    ResolvedTriggers triggers;
    std::vector<Shared<ResolvedMcpServer>> mcp_servers;  // by name
    std::optional<ResolvedHooks> hooks;
    std::vector<std::string> skills;
    EnvVars env;
    std::optional<double> temperature;
    std::optional<std::uint64_t> max_context_tokens;
    bool thread_replies = true;
    bool broadcast_replies = false;
};

// Resolves the personas of one loaded pack, which must outlive it.
class PackResolver {
  public:
    explicit PackResolver(const LoadedPack& pack);

    // Fails on a pack without personas (ManifestParse) or on the first
    // persona whose name is taken, badly formed or too long (InvalidFile).
    std::expected<void, PackError> check_names() const;
    // One persona of the pack, resolved.
    ResolvedPersona resolve(const LoadedPersona& persona) const;

  private:
    const LoadedPack& pack_;
    Shared<std::string> version_;
    Shared<std::optional<std::string>> instructions_;
    // The MCP document's servers, by name.
    std::vector<Shared<ResolvedMcpServer>> servers_;
};

// The server, or none when `value` is not an object with a string `command`.
std::optional<ResolvedMcpServer> parse_mcp_server_config(const std::string& name,
                                                         const nlohmann::json& value);

}  // namespace korvel::persona
