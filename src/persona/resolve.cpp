/*
 * Works out what a persona runs with from a loaded pack. The PackResolver constructor prepares the
 * pack's version, trimmed instructions and server list once, and resolve() hands out handles to
 * them beside the persona's own fields. Model, provider, servers and environment are derived per
 * persona by the helpers above it. Names are tested only by check_names(), which resolve() does
 * not call, so a caller that needs sound names runs it first.
 */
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

// Stops at the first fault, testing each name for a duplicate, then its characters, then its
// length. The set holds views of the names inside the personas, which outlive it.
std::expected<void, PackError> check_names(const std::vector<Shared<LoadedPersona>>& personas) {
    std::set<std::string_view> seen;
    for (const LoadedPersona& persona : personas) {
        const std::string& name = persona.name;
        if (!seen.insert(name).second) return invalid_file(persona, duplicate_name_text(name));
        if (!has_valid_name_characters(name)) return invalid_file(persona, invalid_name_text(name));
        // The character test has passed by now, so the name is plain ASCII: 64 letters are
        // accepted and 65 are not.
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
        // ":m" gives the model "m" and leaves the provider unset. In the branch below "a:b:c"
        // gives the provider "a" and the model "b:c", since later colons belong to the model.
        out.model = model->substr(1);
    } else {
        out.provider = model->substr(0, colon);
        out.model = model->substr(colon + 1);
    }
}

// The variables the persona's runtime starts with.
EnvVars runtime_env(const LoadedPersona& persona) {
    EnvVars env;
    // The raw model text counts here, unlike in split_display_model: a blank model is still
    // exported, and ":m" exports an empty provider instead of none.
    if (const std::optional<std::string>& effective = persona.model; effective) {
        const std::string& text = *effective;
        std::size_t colon = text.find(':');
        std::optional<std::string> provider;
        std::string model = text;
        if (colon != std::string::npos) {
            provider = text.substr(0, colon);
            model = text.substr(colon + 1);
        }
        // This runtime has its own variable names for model and provider. The temperature and
        // context limit further down keep the TALVO_ names whatever the runtime is.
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
// same name (a later one an earlier one); sorted by name. Both lists are
// in order already, so they are merged, the pack's servers shared.
std::vector<Shared<ResolvedMcpServer>> mcp_servers(
    const std::vector<Shared<ResolvedMcpServer>>& pack, const LoadedPersona& persona) {
    // The keys are views of the names in the persona's entries, not of the servers moved into the
    // map, so they stay valid while the map lives.
    std::map<std::string_view, Shared<ResolvedMcpServer>> own;
    for (const McpServerConfig& entry : persona.mcp_servers) {
        ResolvedMcpServer server{entry.name, entry.command, *entry.args,
                                 EnvVars(entry.env->begin(), entry.env->end())};
        // A repeated name replaces the server but keeps the first key, whose text is equal.
        own.insert_or_assign(entry.name, Shared(std::move(server)));
    }
    std::vector<Shared<ResolvedMcpServer>> sorted;
    sorted.reserve(pack.size() + own.size());
    auto mine = own.begin();
    // The merge depends on the pack's list being sorted by name; out of order, a server of the
    // same name could be passed over and listed twice. Pack servers b and d with own servers a, b
    // and e give a, own b, d, e.
    for (const auto& server : pack) {
        for (; mine != own.end() && mine->first < std::string_view(server->name); ++mine) {
            sorted.push_back(mine->second);
        }
        // On equal names the persona's server goes in and the pack's is dropped.
        if (mine != own.end() && mine->first == server->name) {
            sorted.push_back(mine->second);
            ++mine;
        } else {
            sorted.push_back(server);
        }
    }
    // What is left sorts after the last pack server; with an empty pack list this is the whole
    // result.
    for (; mine != own.end(); ++mine) sorted.push_back(mine->second);
    return sorted;
}

// The MCP document's servers, in ascending order of their names.
std::vector<Shared<ResolvedMcpServer>> pack_servers(const LoadedPack& pack) {
    // A missing document, or one of the wrong shape, yields an empty list and no error. An entry
    // that is not a usable server is skipped and the others are kept.
    std::vector<Shared<ResolvedMcpServer>> servers;
    if (!pack.mcp_json || !pack.mcp_json->is_object()) return servers;
    auto found = pack.mcp_json->find("mcpServers");
    if (found == pack.mcp_json->end() || !found->is_object()) return servers;
    // nlohmann keeps object keys in ascending byte order.
    for (const auto& [name, value] : found->items()) {
        if (auto server = parse_mcp_server_config(name, value)) {
            servers.emplace_back(std::move(*server));
        }
    }
    return servers;
}

// The instructions trimmed; none when the pack has none or they are blank.
std::optional<std::string> trimmed_instructions(const LoadedPack& pack) {
    if (!pack.instructions) return std::nullopt;
    std::string_view trimmed = sdk::unicode::trim(*pack.instructions);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

// Only the command decides whether there is a server. Arguments or an environment of the wrong
// type are ignored, and so are single items that are not strings: ["-v", 3, "x"] becomes "-v",
// "x".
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

// The trimming and server parsing happen here once; copying the resulting Shared members in
// resolve() copies handles, not the values.
PackResolver::PackResolver(const LoadedPack& pack)
    : pack_(pack),
      version_(pack.manifest.version),
      instructions_(trimmed_instructions(pack)),
      servers_(pack_servers(pack)) {}

std::expected<void, PackError> PackResolver::check_names() const {
    // An empty pack needs its own test, because the loop in the free function would accept an
    // empty list.
    if (pack_.personas.empty()) {
        return std::unexpected(
            PackError{PackError::Kind::ManifestParse, "", "pack contains zero personas"});
    }
    // The qualifier reaches the free function; the bare name would find this member instead.
    return persona::check_names(pack_.personas);
}

// Changes nothing in the resolver, so personas can be resolved in any order and more than once.
// The pack's instructions go into a field of their own and are not joined to the system prompt.
ResolvedPersona PackResolver::resolve(const LoadedPersona& persona) const {
    ResolvedPersona out;
    out.name = persona.name;
    out.display_name = persona.display_name;
    out.description = persona.description;
    out.avatar = persona.avatar;
    out.version = version_;
    out.system_prompt = persona.prompt;
    out.instructions = instructions_;
    split_display_model(persona.model, out);
    out.runtime = persona.runtime;
    out.subscribe = persona.subscribe;
    // Without triggers the result keeps its default-constructed ones.
    if (const std::optional<TriggersData>& triggers = persona.triggers; triggers) {
        out.triggers = *triggers;
    }
    out.mcp_servers = mcp_servers(servers_, persona);
    // A hooks record with none of its three commands set is treated as no hooks at all.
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

}  // namespace korvel::persona
