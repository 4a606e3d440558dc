/*
 * Turns a pack directory into a LoadedPack, stopping at the first failure. load_pack makes the
 * root canonical, reads the manifest, then lets each loader fill its own part of the pack from the
 * manifest data stored there. Paths named by the manifest go through safe_resolve and default ones
 * through confine, so links are followed before the check that a file is inside. One PackBudget,
 * kept in the pack, is charged for file reads and for persona records, and a single Counted set
 * spans all personas so that shared values are charged in full once.
 */
#include "persona/pack.h"

#include <map>

#include "persona/json_text.h"
#include "persona/manifest.h"
#include "persona/persona.h"

namespace korvel::persona {

namespace {

namespace fs = std::filesystem;

using Loaded = std::expected<void, PackError>;

std::unexpected<PackError> fail(PackError::Kind kind, const fs::path& path, std::string detail) {
    return std::unexpected(PackError{kind, path_text(path), std::move(detail)});
}

// A file the pack names by default ("instructions.md", ".mcp.json"): none
// when it does not exist, else its canonical path inside the pack.
std::expected<std::optional<fs::path>, PackError> default_file(const fs::path& root,
                                                               std::string_view name) {
    fs::path joined = root / name;
    // A missing default file is no error, unlike a missing file the manifest names. The test must
    // come before confine, which fails on a path that does not exist.
    if (!status_exists(joined)) return std::nullopt;
    auto inside = confine(root, joined);
    if (!inside) return std::unexpected(inside.error());
    return std::optional(*inside);
}

// A file the manifest names: inside the pack, and existing
// ("{key} file not found: {value}" otherwise).
std::expected<fs::path, PackError> configured_file(const fs::path& root, const std::string& value,
                                                   std::string_view key) {
    auto resolved = safe_resolve(root, value);
    if (!resolved) return resolved;
    // safe_resolve hands back the joined path of a missing file without an error, so existence has
    // to be tested here.
    if (!status_exists(*resolved)) {
        return fail(PackError::Kind::InvalidFile, *resolved,
                    std::string(key) + " file not found: " + value);
    }
    return resolved;
}

// The manifest's file, or none when the manifest leaves it to the default.
std::expected<std::optional<fs::path>, PackError> pack_file(const fs::path& root,
                                                            const std::optional<std::string>& value,
                                                            std::string_view key,
                                                            std::string_view default_name) {
    // Two levels of result: an error is a failure, while a success holding nullopt means the pack
    // simply has no such file.
    if (!value) return default_file(root, default_name);
    auto file = configured_file(root, *value, key);
    if (!file) return std::unexpected(file.error());
    return std::optional(*file);
}

// The manifest goes through confine like any other file, so a ".plugin" directory linked to a
// place outside the root is refused.
std::expected<Manifest, PackError> load_manifest(const fs::path& root, PackBudget& budget) {
    fs::path path = root / ".plugin" / "plugin.json";
    if (!status_exists(path)) return fail(PackError::Kind::ManifestNotFound, path, "");
    auto inside = confine(root, path);
    if (!inside) return std::unexpected(inside.error());
    auto text = read_bounded_file(*inside, budget);
    if (!text) return std::unexpected(text.error());
    auto manifest = parse_manifest(*text);
    // The path is left empty because the ManifestParse message prints only the detail.
    if (!manifest) return fail(PackError::Kind::ManifestParse, "", manifest.error().message());
    return std::move(*manifest);
}

// Moves the texts out of `manifest`, which must not be read for them afterwards. The defaults are
// turned into JSON because resolve_persona_config reads them in that form.
PackManifestData manifest_data(Manifest& manifest) {
    return PackManifestData{
        .id = std::move(manifest.id),
        .name = std::move(manifest.name),
        .version = std::move(manifest.version),
        .description = std::move(manifest.description),
        .personas = std::move(manifest.personas),
        .pack_instructions = std::move(manifest.pack_instructions),
        .mcp_config = std::move(manifest.mcp_config),
        .defaults =
            manifest.defaults ? std::optional(defaults_json(*manifest.defaults)) : std::nullopt,
    };
}

// What the pack's defaults give a persona that sets none of its own: its
// model, subscriptions and triggers, built once for every such persona.
struct PackDefaults {
    // The defaults without those three, for the rest of the merge.
    std::optional<nlohmann::json> rest;
    // These three are handles that personas copy, so ten personas without a model of their own
    // hold one model value between them.
    Shared<std::optional<std::string>> model;
    Shared<std::vector<std::string>> subscribe;
    Shared<std::optional<TriggersData>> triggers;
};

// Resolving an empty persona object against the defaults yields exactly what the defaults alone
// give, by the same type checks and fallbacks a real persona goes through.
PackDefaults pack_defaults(const std::optional<nlohmann::json>& defaults) {
    BehavioralConfig base = resolve_persona_config(nlohmann::json::object(), defaults);
    PackDefaults out{
        .rest = defaults,
        .model = std::move(base.model),
        .subscribe = std::move(base.subscribe).value_or(std::vector<std::string>{}),
        .triggers = std::move(base.triggers),
    };
    // With these keys gone, the merge for each persona no longer copies the defaults' values for
    // them. Defaults of {"model": "m", "temperature": 0.5} leave {"temperature": 0.5} here and "m"
    // in the shared handle.
    if (out.rest && out.rest->is_object()) {
        for (const char* key : {"model", "subscribe", "triggers"}) out.rest->erase(key);
    }
    return out;
}

// A persona file read for the first time: parsed and merged with the
// pack's defaults.
std::expected<LoadedPersona, PackError> parse_persona(const fs::path& path, PackFile& file,
                                                      const PackDefaults& defaults,
                                                      PackBudget& budget, Counted& counted) {
    // Reading charges the file's bytes to the budget; the record built from them is charged
    // separately at the end.
    auto text = file.read(budget);
    if (!text) return std::unexpected(text.error());
    auto config = parse_persona_md(*text);
    if (!config) return fail(PackError::Kind::InvalidFile, path, config.error().message());
    // Frees the file's text before the merged record is built, so the two are not held together.
    // The bytes charged for reading stay charged, as the budget has no way to give any back.
    text->clear();
    text->shrink_to_fit();

    // A setting the persona gives itself decides; one it leaves to the pack
    // is the pack's one value.
    BehavioralConfig effective = resolve_persona_config(persona_json(*config), defaults.rest);
    // The JSON form must be taken before this point, since the moves below empty `config`. For
    // model, subscribe and triggers, the test is whether the persona set the field: if so its
    // merged value gets a new handle, if not the pack's handle is copied. `effective` alone would
    // lack the pack's values for these, because `rest` no longer has them.
    LoadedPersona persona{
        .path = path,
        .name = std::move(config->name),
        .display_name = std::move(config->display_name),
        .description = std::move(config->description),
        .avatar = std::move(config->avatar),
        .model = config->model ? Shared(std::move(effective.model)) : defaults.model,
        .runtime = std::move(config->runtime),
        .subscribe =
            config->subscribe
                ? Shared(std::move(effective.subscribe).value_or(std::vector<std::string>{}))
                : defaults.subscribe,
        .triggers = config->triggers ? Shared(std::move(effective.triggers)) : defaults.triggers,
        .skills = std::move(config->skills),
        .mcp_servers = std::move(config->mcp_servers),
        .hooks = std::nullopt,
        .prompt = std::move(config->prompt),
        .temperature = effective.temperature,
        .max_context_tokens = effective.max_context_tokens,
        .thread_replies = effective.thread_replies,
        .broadcast_replies = effective.broadcast_replies,
    };
    if (config->hooks) {
        persona.hooks =
            HooksData{config->hooks->on_start, config->hooks->on_stop, config->hooks->on_message};
    }
    // Charged only once the record is complete, so that hooks and servers are included. A value
    // taken from the pack's defaults adds just its handle if an earlier persona already counted
    // it.
    if (!budget.charge(held_bytes(persona, counted))) {
        return std::unexpected(pack_too_large(budget.pack()));
    }
    return persona;
}

// The personas in manifest order. A file reached again, under another
// spelling, through a link or a hard link, is known by its identity and not
// read or parsed again: its entry is the first one's record, or, under a
// path of its own (a hard link), a copy of it counted as such.
Loaded load_personas(const fs::path& root, LoadedPack& pack) {
    const PackDefaults defaults = pack_defaults(pack.manifest.defaults);
    // Must outlive the loop: it remembers which shared values were counted, across all personas.
    Counted counted;
    // Maps a file's identity to its index in pack.personas. Indexes stay valid when the vector
    // grows, where pointers to its elements would not.
    std::map<FileIdentity, std::size_t> first_entry;
    for (const auto& relative : pack.manifest.personas) {
        auto path = safe_resolve(root, relative);
        if (!path) return std::unexpected(path.error());
        if (!status_exists(*path)) return fail(PackError::Kind::PersonaNotFound, *path, "");
        // Opening gives the identity without reading any content, so a repeated file costs no
        // read.
        auto file = PackFile::open(*path);
        if (!file) return std::unexpected(file.error());
        // For "a.md", "./a.md" and "b.md", with b.md a hard link to a.md, the first is parsed, the
        // second resolves to the same path and shares its record, and the third gets a copy with
        // its own path.
        if (auto seen = first_entry.find(file->identity()); seen != first_entry.end()) {
            Shared<LoadedPersona> entry = pack.personas[seen->second];
            // Even a repeat that shares its record is charged for the handle it adds to the list.
            std::size_t bytes = sizeof entry;
            if (entry->path != *path) {
                LoadedPersona copy = *entry;
                copy.path = *path;
                // Values the copy shares with the first record are in `counted` already and add
                // only their handles; its own texts count in full.
                bytes += held_bytes(copy, counted);
                entry = std::move(copy);
            }
            if (!pack.budget.charge(bytes)) return std::unexpected(pack_too_large(root));
            pack.personas.push_back(std::move(entry));
            continue;
        }
        auto persona = parse_persona(*path, *file, defaults, pack.budget, counted);
        if (!persona) return std::unexpected(persona.error());
        // The size before the append is the index the new record will have, so this line must stay
        // ahead of emplace_back.
        first_entry.emplace(file->identity(), pack.personas.size());
        pack.personas.emplace_back(std::move(*persona));
    }
    return {};
}

Loaded load_instructions(const fs::path& root, LoadedPack& pack) {
    auto file =
        pack_file(root, pack.manifest.pack_instructions, "pack_instructions", "instructions.md");
    if (!file) return std::unexpected(file.error());
    // Neither a configured nor a default file: the instructions stay unset and loading goes on.
    if (!*file) return {};
    auto text = read_bounded_file(**file, pack.budget);
    if (!text) return std::unexpected(text.error());
    pack.instructions = std::move(*text);
    return {};
}

Loaded load_mcp_document(const fs::path& root, LoadedPack& pack) {
    auto file = pack_file(root, pack.manifest.mcp_config, "mcp_config", ".mcp.json");
    if (!file) return std::unexpected(file.error());
    if (!*file) return {};
    auto text = read_bounded_file(**file, pack.budget);
    if (!text) return std::unexpected(text.error());
    auto value = parse_json_value(*text);
    // A document that exists but does not parse fails the whole pack, while a missing default one
    // leaves mcp_json unset.
    if (!value) return fail(PackError::Kind::McpParse, **file, value.error());
    pack.mcp_json = std::move(*value);
    return {};
}

// A skills directory that lies outside the pack counts as none.
std::optional<fs::path> skills_directory(const fs::path& root) {
    fs::path joined = root / "skills";
    // Any failure of confine, a link leading outside included, drops the skills without failing
    // the pack. The path returned is root/skills as joined, not the target of a link.
    if (!directory_exists(joined) || !confine(root, joined)) return std::nullopt;
    return joined;
}

}  // namespace

// The Shared overload of held_bytes finds this one by argument-dependent lookup, through
// TriggersData, so it has to stay in this namespace.
std::size_t held_bytes(const std::optional<TriggersData>& triggers) {
    return sizeof triggers + (triggers ? held_bytes(triggers->keywords) : 0);
}

// Fields without storage of their own, such as temperature and the two reply flags, are covered by
// sizeof persona. A new field that owns text or a list must be added to this sum, or the ceiling
// will not see it.
std::size_t held_bytes(const LoadedPersona& persona, Counted& counted) {
    std::size_t total = sizeof persona + persona.path.native().size() + held_bytes(persona.name) +
                        held_bytes(persona.display_name) + held_bytes(persona.description) +
                        held_bytes(persona.avatar) + held_bytes(persona.model, counted) +
                        held_bytes(persona.runtime) + held_bytes(persona.subscribe, counted) +
                        held_bytes(persona.triggers, counted) + held_bytes(persona.skills) +
                        held_bytes(persona.prompt);
    for (const auto& server : persona.mcp_servers) total += held_bytes(server, counted);
    if (persona.hooks) {
        total += held_bytes(persona.hooks->on_start) + held_bytes(persona.hooks->on_stop) +
                 held_bytes(persona.hooks->on_message);
    }
    return total;
}

std::expected<LoadedPack, PackError> load_pack(const fs::path& root_as_given) {
    std::error_code error;
    // confine compares path components against this root, so it must be canonical: with a root
    // reached through a link, files inside the pack would seem to lie outside.
    fs::path root = fs::canonical(root_as_given, error);
    if (error) return fail(PackError::Kind::Io, root_as_given, error.message());

    LoadedPack pack;
    // Set before the first read, as the root it carries is the path named when the ceiling is
    // passed.
    pack.budget = PackBudget(root);
    auto manifest = load_manifest(root, pack.budget);
    if (!manifest) return std::unexpected(manifest.error());
    pack.manifest = manifest_data(*manifest);

    // The loaders read pack.manifest, so they follow the manifest step. They draw on one budget in
    // turn: what the personas use is no longer there for the instructions or the MCP document.
    if (auto done = load_personas(root, pack); !done) return std::unexpected(done.error());
    if (auto done = load_instructions(root, pack); !done) return std::unexpected(done.error());
    if (auto done = load_mcp_document(root, pack); !done) return std::unexpected(done.error());
    pack.skills_dir = skills_directory(root);
    return pack;
}

}  // namespace korvel::persona
