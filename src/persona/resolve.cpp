#include "persona/resolve.h"

#include <map>
#include <set>

#include "core/decimal.h"
#include "nostr/utf8.h"
#include "persona/persona_names.h"
#include "sdk/checks_unicode.h"

namespace korvel::persona {

namespace {

using nlohmann::json;

std::unexpected<PackError> invalid_file(const LoadedPersona& persona, std::string detail) {
    return std::unexpected(
        PackError{PackError::Kind::InvalidFile, path_text(persona.path), std::move(detail)});
}

std::expected<void, PackError> check_names(const std::vector<LoadedPersona>& personas) {
    std::set<std::string_view> seen;
    for (const auto& persona : personas) {
        const std::string& name = persona.name;
        if (!seen.insert(name).second) return invalid_file(persona, duplicate_name_text(name));
        if (!has_valid_name_characters(name)) return invalid_file(persona, invalid_name_text(name));
        std::size_t length = nostr::utf8_length(name);
        if (length > kMaxPersonaNameLength) {
            return invalid_file(persona, long_name_text(name, length));
        }
    }
    return {};
}

// The display form: a blank model is none; "provider:model" splits at the
// first colon unless it is the first character.
void split_display_model(const std::optional<std::string>& model, ResolvedPersona& out) {
    if (!model || sdk::unicode::trim(*model).empty()) return;
    std::size_t colon = model->find(':');
    if (colon == std::string::npos) {
        out.model = *model;
    } else if (colon == 0) {
        out.model = model->substr(1);
    } else {
        out.provider = model->substr(0, colon);
        out.model = model->substr(colon + 1);
    }
}

// The variables the persona's runtime starts with.
EnvVars runtime_env(const LoadedPersona& persona) {
    EnvVars env;
    if (persona.model) {
        const std::string& text = *persona.model;
        std::size_t colon = text.find(':');
        std::optional<std::string> provider;
        std::string model = text;
        if (colon != std::string::npos) {
            provider = text.substr(0, colon);
            model = text.substr(colon + 1);
        }
        if (persona.runtime == "korvel-agent") {
            env.emplace_back("KORVEL_AGENT_MODEL", model);
            if (provider) env.emplace_back("KORVEL_AGENT_PROVIDER", *provider);
        } else {
            if (provider) env.emplace_back("TALVO_PROVIDER", *provider);
            env.emplace_back("TALVO_MODEL", model);
        }
    }
    if (persona.temperature)
        env.emplace_back("TALVO_TEMPERATURE", core::plain_decimal(*persona.temperature));
    if (persona.max_context_tokens) {
        env.emplace_back("TALVO_CONTEXT_LIMIT", std::to_string(*persona.max_context_tokens));
    }
    return env;
}

// The pack's servers, then the persona's own, which replace servers of the
// same name; sorted by name.
std::vector<ResolvedMcpServer> mcp_servers(const LoadedPack& pack, const LoadedPersona& persona) {
    std::map<std::string, ResolvedMcpServer> servers;
    if (pack.mcp_json && pack.mcp_json->is_object()) {
        auto found = pack.mcp_json->find("mcpServers");
        if (found != pack.mcp_json->end() && found->is_object()) {
            for (const auto& [name, value] : found->items()) {
                if (auto server = parse_mcp_server_config(name, value)) servers[name] = *server;
            }
        }
    }
    for (const json& entry : persona.mcp_servers) {
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) continue;
        std::string key = name->get<std::string>();
        if (auto server = parse_mcp_server_config(key, entry)) servers[key] = *server;
    }
    std::vector<ResolvedMcpServer> sorted;
    for (auto& [name, server] : servers) sorted.push_back(std::move(server));
    return sorted;
}

// The bytes a persona's resolved copy holds beyond its loaded form: the
// pack's version, instructions and servers, which every persona receives.
std::size_t pack_share_bytes(const LoadedPack& pack,
                             const std::optional<std::string>& instructions) {
    std::size_t total =
        sizeof(ResolvedPersona) + held_bytes(pack.manifest.version) + held_bytes(instructions);
    if (pack.mcp_json && pack.mcp_json->is_object()) {
        if (auto found = pack.mcp_json->find("mcpServers"); found != pack.mcp_json->end()) {
            total += held_bytes(*found);
        }
    }
    return total;
}

ResolvedPersona resolve_persona(const LoadedPack& pack, const LoadedPersona& persona,
                                const std::optional<std::string>& instructions) {
    ResolvedPersona out;
    out.name = persona.name;
    out.display_name = persona.display_name;
    out.description = persona.description;
    out.avatar = persona.avatar;
    out.version = pack.manifest.version;
    out.system_prompt = persona.prompt;
    out.instructions = instructions;
    split_display_model(persona.model, out);
    out.runtime = persona.runtime;
    out.subscribe = persona.subscribe;
    if (persona.triggers) {
        out.triggers = *persona.triggers;
    }
    out.mcp_servers = mcp_servers(pack, persona);
    if (persona.hooks &&
        (persona.hooks->on_start || persona.hooks->on_stop || persona.hooks->on_message)) {
        out.hooks = *persona.hooks;
    }
    out.skills = persona.skills;
    out.env = runtime_env(persona);
    out.temperature = persona.temperature;
    out.max_context_tokens = persona.max_context_tokens;
    out.thread_replies = persona.thread_replies;
    out.broadcast_replies = persona.broadcast_replies;
    return out;
}

}  // namespace

std::optional<ResolvedMcpServer> parse_mcp_server_config(const std::string& name,
                                                         const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto command = value.find("command");
    if (command == value.end() || !command->is_string()) return std::nullopt;
    ResolvedMcpServer server{name, command->get<std::string>(), {}, {}};
    if (auto args = value.find("args"); args != value.end() && args->is_array()) {
        for (const json& arg : *args) {
            if (arg.is_string()) server.args.push_back(arg.get<std::string>());
        }
    }
    if (auto env = value.find("env"); env != value.end() && env->is_object()) {
        // nlohmann keeps object keys in ascending byte order.
        for (const auto& [key, entry] : env->items()) {
            if (entry.is_string()) server.env.emplace_back(key, entry.get<std::string>());
        }
    }
    return server;
}

std::expected<ResolvedPack, PackError> resolve_loaded_pack(const LoadedPack& pack) {
    if (pack.personas.empty()) {
        return std::unexpected(
            PackError{PackError::Kind::ManifestParse, "", "pack contains zero personas"});
    }
    if (auto names = check_names(pack.personas); !names) return std::unexpected(names.error());

    std::optional<std::string> instructions;
    if (pack.instructions) {
        std::string_view trimmed = sdk::unicode::trim(*pack.instructions);
        if (!trimmed.empty()) instructions = std::string(trimmed);
    }
    ResolvedPack out{pack.manifest.id,
                     pack.manifest.name,
                     pack.manifest.version,
                     pack.manifest.description.value_or(""),
                     {}};
    // Each copy is counted before it is made: what the loaded persona holds,
    // and what the pack hands to every persona.
    PackBudget budget = pack.budget;
    const std::size_t share = pack_share_bytes(pack, instructions);
    for (const auto& persona : pack.personas) {
        // The model is held twice more: split for display and in the environment.
        std::size_t own = held_bytes(persona) + 2 * held_bytes(persona.model);
        if (!budget.charge(share) || !budget.charge(own)) {
            return std::unexpected(pack_too_large(persona.path));
        }
        out.personas.push_back(resolve_persona(pack, persona, instructions));
    }
    return out;
}

std::expected<ResolvedPack, PackError> resolve_pack(const std::filesystem::path& root) {
    auto pack = load_pack(root);
    if (!pack) return std::unexpected(pack.error());
    return resolve_loaded_pack(*pack);
}

}  // namespace korvel::persona
