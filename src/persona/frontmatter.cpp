/*
 * Turns a YAML tree into a Frontmatter by walking its mappings against tables of accepted keys and
 * handing each known value to a reader for its type. Control runs from read_frontmatter through
 * each_field to frontmatter_field, which picks the reader and stores the result; nested records
 * repeat the walk with their own tables. A rejected value becomes a Refusal that is passed up
 * unchanged, so the first one ends the reading, and read_frontmatter alone turns it into text. One
 * SharedValues serves the whole call, so server arguments and environments reached again through
 * aliases are not read twice.
 */
#include "persona/frontmatter.h"

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string_view>

#include "persona/yaml_scalars.h"

namespace korvel::persona {

namespace {

using yaml::Node;
using yaml::NodeKind;

// A refusal at a value, before its path and position are written out.
struct Refusal {
    // Dotted path from the top of the document, such as `mcp_servers[0].command`; empty for the
    // document itself.
    std::string path;
    std::string message;
    // Borrowed from the tree being read and never owned, so a Refusal must not outlive that tree.
    // read_frontmatter uses it for the position before it returns.
    const Node* at;
};

template <class T>
using Read = std::expected<T, Refusal>;

// Keeps the address of `at`, so callers must pass a node of the tree and not a temporary copy.
std::unexpected<Refusal> refuse(const std::string& path, std::string message, const Node& at) {
    return std::unexpected(Refusal{path, std::move(message), &at});
}

std::unexpected<Refusal> mismatch(const std::string& path, const Node& at,
                                  std::string_view expected) {
    return refuse(
        path, "invalid type: " + yaml::describe(at) + ", expected " + std::string(expected), at);
}

// The empty path adds no dot: `hooks` at the top, then `hooks.on_start` below it.
std::string child_path(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Indexes count from zero, so the second server is `mcp_servers[1]`.
std::string item_path(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// True just for an unquoted scalar with no characters, as after `skills:` with nothing behind it.
// A quoted "" is not plain and `~` has text, so neither counts; the list and map readers depend on
// that difference.
bool is_empty_value(const Node& node) {
    return node.kind == NodeKind::Scalar && node.plain && node.text.empty();
}

// One key a record accepts, and the field it fills (an alias names the
// field it stands for).
struct Field {
    std::string_view key;
    std::string_view field;
};

// "one of `a`, `b`, `c`", from the keys in the order they are listed.
std::string one_of(std::span<const Field> fields) {
    // Aliases are listed as well, since the text is built from the keys and not from the fields.
    std::string list = "one of ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) list += ", ";
        list += '`';
        list += fields[i].key;
        list += '`';
    }
    return list;
}

using FieldReader = std::function<Read<void>(std::string_view field, const Node& value,
                                             const std::string& value_path)>;

// Walks the entries of a record's mapping: keys must be scalars, a field
// given twice is refused, an unknown key is refused when `deny_unknown`, else
// skipped with its value.
Read<void> each_field(const Node& mapping, const std::string& path, std::span<const Field> fields,
                      bool deny_unknown, const FieldReader& read) {
    // Holds field names, not keys, so an alias and the key it stands for collide. The views point
    // into the constexpr tables, which outlive the walk.
    std::set<std::string_view> seen;
    for (const auto& [key, value] : mapping.entries) {
        // This test comes before the lookup, so a sequence or mapping used as a key is refused
        // even in records that skip unknown keys.
        if (key->kind != NodeKind::Scalar) return mismatch(path, *key, "field identifier");
        const Field* match = nullptr;
        for (const Field& field : fields) {
            if (field.key == key->text) match = &field;
        }
        if (match == nullptr) {
            // Skipped before the duplicate check, so an unknown key may also occur more than once.
            if (!deny_unknown) continue;
            return refuse(path, "unknown field `" + key->text + "`, expected " + one_of(fields),
                          *key);
        }
        // With `respond_to` and then `triggers`, both map to the field `triggers`; the second
        // insert fails and the message names `triggers`, whichever spelling was repeated.
        if (!seen.insert(match->field).second) {
            return refuse(path, "duplicate field `" + std::string(match->field) + "`", *key);
        }
        // The reader gets the field name, but the path keeps the key as written, so a bad value
        // under the alias is reported at `respond_to.mentions` and not at `triggers.mentions`.
        if (auto done = read(match->field, *value, child_path(path, match->key)); !done) {
            return std::unexpected(done.error());
        }
    }
    return {};
}

// Any scalar, null-looking words included, as its text.
Read<std::string> text(const Node& node, const std::string& path) {
    if (node.kind != NodeKind::Scalar) return mismatch(path, node, "a string");
    return node.text;
}

// A text that is never null: an empty value is "", ~ is "~".
Read<std::optional<std::string>> present_text(const Node& node, const std::string& path) {
    // The optional wrapper lets mcp_server tell an absent key from one that is present with an
    // empty text.
    auto value = text(node, path);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>(std::move(*value));
}

// Unlike present_text, a null leaves the setting unset here instead of becoming a text.
Read<std::optional<std::string>> optional_text(const Node& node, const std::string& path) {
    if (yaml::is_null(node)) return std::nullopt;
    return text(node, path);
}

// A sequence of texts; an empty value is the empty list, a written-out null
// is refused.
Read<std::vector<std::string>> text_list(const Node& node, const std::string& path) {
    std::vector<std::string> list;
    if (is_empty_value(node)) return list;
    if (node.kind != NodeKind::Sequence) return mismatch(path, node, "a sequence");
    for (std::size_t i = 0; i < node.items.size(); ++i) {
        // The item's own path goes along, so a nested list in `skills` is refused at `skills[2]`
        // and not at the list as a whole.
        auto item = text(*node.items[i], item_path(path, i));
        if (!item) return std::unexpected(item.error());
        list.push_back(std::move(*item));
    }
    return list;
}

Read<std::optional<std::vector<std::string>>> optional_text_list(const Node& node,
                                                                 const std::string& path) {
    // The null test has to come before text_list: a null leaves the setting unset, while `[]`
    // gives a list that is set but empty.
    if (yaml::is_null(node)) return std::nullopt;
    return text_list(node, path);
}

Read<std::optional<bool>> optional_bool(const Node& node, const std::string& path) {
    if (yaml::is_null(node)) return std::nullopt;
    // Only unquoted scalars are tried as words, so a quoted "true" is a string and ends in the
    // mismatch below.
    if (node.kind == NodeKind::Scalar && node.plain) {
        if (auto value = yaml::bool_word(node.text)) return value;
    }
    return mismatch(path, node, "a boolean");
}

Read<std::optional<double>> optional_float(const Node& node, const std::string& path) {
    if (yaml::is_null(node)) return std::nullopt;
    // As with booleans, a quoted "0.7" is refused; a plain word that float_word does not accept
    // falls through to the same mismatch.
    if (node.kind == NodeKind::Scalar && node.plain) {
        if (auto value = yaml::float_word(node.text)) return value;
    }
    return mismatch(path, node, "f64");
}

Read<std::optional<std::uint64_t>> optional_unsigned(const Node& node, const std::string& path) {
    if (yaml::is_null(node)) return std::nullopt;
    // Quoted numbers and words that unsigned_word turns down share the mismatch below.
    if (node.kind == NodeKind::Scalar && node.plain) {
        if (auto value = yaml::unsigned_word(node.text)) return value;
    }
    return mismatch(path, node, "u64");
}

Read<std::map<std::string, std::string>> text_map(const Node& node, const std::string& path) {
    std::map<std::string, std::string> map;
    if (is_empty_value(node)) return map;
    if (node.kind != NodeKind::Mapping) return mismatch(path, node, "a map");
    for (const auto& [key, value] : node.entries) {
        // A key that is no scalar is reported at the map's own path, because it has no name to
        // extend the path with.
        auto name = text(*key, path);
        if (!name) return std::unexpected(name.error());
        // The variable's name extends the path, so a bad value shows up as
        // `mcp_servers[0].env.HOME`.
        auto entry = text(*value, child_path(path, *name));
        if (!entry) return std::unexpected(entry.error());
        // A variable given twice keeps its last value.
        map[*name] = std::move(*entry);
    }
    return map;
}

// Assigns a read value to its field, or passes the refusal on.
template <class T>
Read<void> store(Read<T> value, T& field) {
    // On a refusal the field is left as it was; the caller stops there and drops the half-filled
    // record.
    if (!value) return std::unexpected(value.error());
    field = std::move(*value);
    return {};
}

// The argument lists and environments already read, by the YAML value they
// came from: a value that aliases repeat is read and held once.
class SharedValues {
  public:
    // The path serves only a first read. When the same node comes up again the stored value is
    // returned and the path is not looked at.
    Read<void> args(const Node& node, const std::string& path,
                    Shared<std::vector<std::string>>& out) {
        return remember(args_, node, out, [&] { return text_list(node, path); });
    }
    Read<void> env(const Node& node, const std::string& path, Shared<EnvMap>& out) {
        return remember(env_, node, out, [&] { return text_map(node, path); });
    }

  private:
    template <class T, class ReadFn>
    static Read<void> remember(std::map<const Node*, Shared<T>>& known, const Node& node,
                               Shared<T>& out, const ReadFn& read) {
        // The key is the node's address, not its content: two equal lists written out separately
        // are read separately, while nodes reached through one shared address are found here.
        if (auto found = known.find(&node); found != known.end()) {
            out = found->second;
            return {};
        }
        auto value = read();
        if (!value) return std::unexpected(value.error());
        out = Shared<T>(std::move(*value));
        // Reached only after a successful read, so a refused value is never remembered.
        known.emplace(&node, out);
        return {};
    }

    // Keys are addresses inside the tree, so the maps are meaningful only for the document they
    // were filled from.
    std::map<const Node*, Shared<std::vector<std::string>>> args_;
    std::map<const Node*, Shared<EnvMap>> env_;
};

constexpr Field kMcpFields[] = {
    {"name", "name"}, {"command", "command"}, {"args", "args"}, {"env", "env"}};

Read<McpServerConfig> mcp_server(const Node& node, const std::string& path, SharedValues& shared) {
    // An empty item passes this type test on purpose of the message: with no entries to walk, it
    // is refused for its missing `name` instead of for its type.
    if (node.kind != NodeKind::Mapping && !is_empty_value(node)) {
        return mismatch(path, node, "struct McpServerConfig");
    }
    // Name and command are read into optionals first, since an empty text in the server itself
    // could not be told from a key that was never given.
    std::optional<std::string> name;
    std::optional<std::string> command;
    McpServerConfig server;
    // Unknown keys of a server are skipped, unlike those of the hooks and of the document itself.
    auto walked = each_field(
        node, path, kMcpFields, false,
        [&](std::string_view field, const Node& value, const std::string& at) -> Read<void> {
            if (field == "name") return store(present_text(value, at), name);
            if (field == "command") return store(present_text(value, at), command);
            if (field == "args") return shared.args(value, at, server.args);
            // each_field passes on only fields from the table, so what remains here is `env`. A
            // key added to kMcpFields needs its own branch above, or its value would be read as
            // the environment.
            return shared.env(value, at, server.env);
        });
    if (!walked) return std::unexpected(walked.error());
    // Checked after the walk, because the keys may come in any order. When both are missing,
    // `name` is the one reported, at the position of the whole server.
    if (!name) return refuse(path, "missing field `name`", node);
    if (!command) return refuse(path, "missing field `command`", node);
    server.name = std::move(*name);
    server.command = std::move(*command);
    return server;
}

Read<std::vector<McpServerConfig>> mcp_servers(const Node& node, const std::string& path,
                                               SharedValues& shared) {
    std::vector<McpServerConfig> servers;
    // A bare `mcp_servers:` means no servers, while a written-out null such as `~` is not a
    // sequence and is refused.
    if (is_empty_value(node)) return servers;
    if (node.kind != NodeKind::Sequence) return mismatch(path, node, "a sequence");
    for (std::size_t i = 0; i < node.items.size(); ++i) {
        // The first bad server ends the list, and the servers read before it are dropped with it.
        auto server = mcp_server(*node.items[i], item_path(path, i), shared);
        if (!server) return std::unexpected(server.error());
        servers.push_back(std::move(*server));
    }
    return servers;
}

constexpr Field kTriggerFields[] = {
    {"mentions", "mentions"}, {"keywords", "keywords"}, {"all_messages", "all_messages"}};

Read<std::optional<RespondTo>> respond_to(const Node& node, const std::string& path) {
    // Null leaves the triggers unset, whereas `{}` passes on and gives triggers that are set with
    // nothing filled in.
    if (yaml::is_null(node)) return std::nullopt;
    if (node.kind != NodeKind::Mapping) return mismatch(path, node, "struct RespondTo");
    RespondTo triggers;
    auto walked = each_field(
        node, path, kTriggerFields, false,
        [&](std::string_view field, const Node& value, const std::string& at) -> Read<void> {
            if (field == "mentions") return store(optional_bool(value, at), triggers.mentions);
            if (field == "keywords") return store(text_list(value, at), triggers.keywords);
            // The last table entry is the fallback here, so a new trigger key must be handled
            // before this line.
            return store(optional_bool(value, at), triggers.all_messages);
        });
    if (!walked) return std::unexpected(walked.error());
    return triggers;
}

constexpr Field kHookFields[] = {
    {"on_start", "on_start"}, {"on_stop", "on_stop"}, {"on_message", "on_message"}};

Read<std::optional<Hooks>> hooks(const Node& node, const std::string& path) {
    if (yaml::is_null(node)) return std::nullopt;
    if (node.kind != NodeKind::Mapping) return mismatch(path, node, "struct Hooks");
    Hooks hooks;
    // Unknown keys are denied, so a misspelt hook such as `on_strat` is refused with the list of
    // accepted names instead of being ignored.
    auto walked = each_field(
        node, path, kHookFields, true,
        [&](std::string_view field, const Node& value, const std::string& at) -> Read<void> {
            if (field == "on_start") return store(optional_text(value, at), hooks.on_start);
            if (field == "on_stop") return store(optional_text(value, at), hooks.on_stop);
            return store(optional_text(value, at), hooks.on_message);
        });
    if (!walked) return std::unexpected(walked.error());
    return hooks;
}

// The accepted keys in the order the refusal lists them: the alias
// `respond_to` before the key it stands for.
constexpr Field kFrontmatterFields[] = {
    {"name", "name"},
    {"display_name", "display_name"},
    {"avatar", "avatar"},
    {"description", "description"},
    {"version", "version"},
    {"author", "author"},
    {"skills", "skills"},
    {"mcp_servers", "mcp_servers"},
    {"subscribe", "subscribe"},
    {"respond_to", "triggers"},
    {"triggers", "triggers"},
    {"model", "model"},
    {"runtime", "runtime"},
    {"temperature", "temperature"},
    {"max_context_tokens", "max_context_tokens"},
    {"thread_replies", "thread_replies"},
    {"broadcast_replies", "broadcast_replies"},
    {"hooks", "hooks"},
};

// Sends one value to its reader and its place: the three persona texts go to `out` itself and the
// other settings to `out.rest`. The chain has to cover every field in kFrontmatterFields, since
// the last line takes whatever is left.
Read<void> frontmatter_field(Frontmatter& out, std::string_view field, const Node& value,
                             const std::string& at, SharedValues& shared) {
    if (field == "name") return store(optional_text(value, at), out.name);
    if (field == "display_name") return store(optional_text(value, at), out.display_name);
    if (field == "avatar") return store(optional_text(value, at), out.rest.avatar);
    if (field == "description") return store(optional_text(value, at), out.description);
    if (field == "version") return store(optional_text(value, at), out.rest.version);
    if (field == "author") return store(optional_text(value, at), out.rest.author);
    if (field == "skills") return store(text_list(value, at), out.rest.skills);
    if (field == "mcp_servers") {
        return store(mcp_servers(value, at, shared), out.rest.mcp_servers);
    }
    if (field == "subscribe") return store(optional_text_list(value, at), out.rest.subscribe);
    // The alias is already resolved, so this one test covers `respond_to` as well.
    if (field == "triggers") return store(respond_to(value, at), out.rest.triggers);
    if (field == "model") return store(optional_text(value, at), out.rest.model);
    if (field == "runtime") return store(optional_text(value, at), out.rest.runtime);
    if (field == "temperature") return store(optional_float(value, at), out.rest.temperature);
    if (field == "max_context_tokens") {
        return store(optional_unsigned(value, at), out.rest.max_context_tokens);
    }
    if (field == "thread_replies") return store(optional_bool(value, at), out.rest.thread_replies);
    if (field == "broadcast_replies")
        return store(optional_bool(value, at), out.rest.broadcast_replies);
    // Only `hooks` can reach this line; a table entry without a branch above would be read as
    // hooks.
    return store(hooks(value, at), out.rest.hooks);
}

}  // namespace

// An absent persona text is no refusal here; it comes back as an unset optional for the caller to
// judge.
std::expected<Frontmatter, std::string> read_frontmatter(const yaml::Node& document) {
    Frontmatter out;
    SharedValues shared;
    // Starts out as success, so an empty document runs neither branch below and yields a
    // Frontmatter with nothing set.
    Read<void> walked;
    if (document.kind == NodeKind::Mapping) {
        walked = each_field(document, "", kFrontmatterFields, true,
                            [&](std::string_view field, const Node& value, const std::string& at) {
                                return frontmatter_field(out, field, value, at, shared);
                            });
    } else if (!is_empty_value(document)) {
        walked = mismatch("", document, "struct Frontmatter");
    }
    if (!walked) {
        const Refusal& refusal = walked.error();
        // An unknown top-level key has an empty path and gets no prefix; a server without a
        // command reads "mcp_servers[0]: missing field `command`" followed by the position.
        std::string prefix = refusal.path.empty() ? "" : refusal.path + ": ";
        return std::unexpected(prefix + refusal.message + yaml::position_suffix(refusal.at->mark));
    }
    return out;
}

}  // namespace korvel::persona
