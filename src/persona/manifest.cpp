/*
 * Reads a pack manifest from JSON in two passes and writes behavioral defaults back as JSON.
 * During the parse, DuplicateWatch follows the events and stops at a repeated known key, which the
 * finished tree could no longer show. read_raw then takes the known keys out of the tree and
 * checks their types, with helpers that return either a value or an error text. Last,
 * parse_manifest requires the identity texts and moves them into the result. Because of this
 * order, syntax and duplicate errors win over type errors, and type errors win over missing
 * fields.
 */
#include "persona/manifest.h"

#include <set>

#include "persona/json_text.h"
#include "sdk/checks_unicode.h"

namespace korvel::persona {

namespace {

using nlohmann::json;

template <class T>
using Read = std::expected<T, std::string>;

// The text names the value and the expected type but not the key it was found under.
std::unexpected<std::string> mismatch(const json& value, std::string_view expected) {
    return std::unexpected("invalid type: " + describe_json(value) + ", expected " +
                           std::string(expected));
}

// The records whose listed keys may occur once; everything else in the
// manifest (unknown keys and their values) is skipped unread.
enum class Scope { Manifest, Engines, Defaults, Triggers, Skipped };

// The field a key fills in a record, or nothing for an unknown key.
std::optional<std::string_view> field_of(Scope scope, std::string_view key) {
    static const std::set<std::string_view> manifest_keys = {
        "id",           "name",     "version",           "description",
        "author",       "license",  "homepage",          "keywords",
        "engines",      "personas", "pack_instructions", "mcp_config",
        "hooks_config", "defaults"};
    static const std::set<std::string_view> defaults_keys = {
        "model",    "temperature",    "max_context_tokens", "subscribe",
        "triggers", "thread_replies", "broadcast_replies"};
    static const std::set<std::string_view> trigger_keys = {"mentions", "keywords", "all_messages"};
    switch (scope) {
        case Scope::Manifest:
            // The returned view is the caller's own key, so it lasts only as long as that string
            // does.
            if (manifest_keys.contains(key)) return key;
            break;
        case Scope::Engines:
            if (key == "korvel") return key;
            break;
        case Scope::Defaults:
            // Both spellings give one field, which makes `respond_to` next to `triggers` count as
            // a duplicate.
            if (key == "respond_to") return "triggers";
            if (defaults_keys.contains(key)) return key;
            break;
        case Scope::Triggers:
            if (trigger_keys.contains(key)) return key;
            break;
        case Scope::Skipped:
            break;
    }
    return std::nullopt;
}

// Follows the parse and refuses a listed key given twice in one record, at
// the moment the second one is read.
class DuplicateWatch {
  public:
    // Keeps one frame for each open object or array, pushed at its start and popped at its end, so
    // the last frame is the container the current event belongs to.
    void operator()(json::parse_event_t event, const json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                // The scope is worked out before the new frame is added, while the last frame is
                // still the parent.
                frames_.push_back(Frame{scope_of_new_value(), false, {}, {}});
                break;
            case json::parse_event_t::array_start:
                // Arrays need a frame too, or their end would pop the frame of the object around
                // them.
                frames_.push_back(Frame{Scope::Skipped, true, {}, {}});
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                frames_.pop_back();
                break;
            case json::parse_event_t::key: {
                Frame& frame = frames_.back();
                // Stored even for unknown keys, because the scope of an object that follows
                // depends on it. A stale key would give that object the scope of an earlier one.
                frame.key = parsed.get<std::string>();
                auto field = field_of(frame.scope, frame.key);
                // In `{"id":"a","id":"b"}` the first `id` enters `seen` and the second fails to,
                // so the parse stops before "b" is read. Unknown keys give no field and may
                // repeat.
                if (field && !frame.seen.emplace(*field).second) {
                    throw JsonRefusal{"duplicate field `" + std::string(*field) + "`"};
                }
                break;
            }
            case json::parse_event_t::value:
                break;
        }
    }

  private:
    struct Frame {
        Scope scope;
        bool array;
        std::string key;  // the key whose value is being read
        // Owns copies of the field names, since the views from field_of may point into `key`,
        // which the next key overwrites.
        std::set<std::string> seen;
    };

    // A scope is given by position and not by key alone: `defaults` at the top opens Defaults, but
    // the same key inside an unknown object is Skipped, and so is all that lies below it.
    Scope scope_of_new_value() const {
        if (frames_.empty()) return Scope::Manifest;
        const Frame& parent = frames_.back();
        // Objects inside an array are never one of the known records.
        if (parent.array) return Scope::Skipped;
        auto field = field_of(parent.scope, parent.key);
        if (parent.scope == Scope::Manifest && field == "engines") return Scope::Engines;
        if (parent.scope == Scope::Manifest && field == "defaults") return Scope::Defaults;
        // Comparing with the field and not the key covers an object under `respond_to` too.
        if (parent.scope == Scope::Defaults && field == "triggers") return Scope::Triggers;
        return Scope::Skipped;
    }

    std::vector<Frame> frames_;
};

// A null pointer means the key is absent; a JSON null comes back as a value, so callers can treat
// the two differently. The pointer is into `object` and is valid only while that lives.
const json* member(const json& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Read<std::optional<std::string>> optional_text(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    // Numbers and booleans are refused, not converted: a version written as 1 gives "invalid type:
    // integer `1`, expected a string".
    if (!value->is_string()) return mismatch(*value, "a string");
    return value->get<std::string>();
}

Read<std::vector<std::string>> text_list(const json& value) {
    if (!value.is_array()) return mismatch(value, "a sequence");
    std::vector<std::string> list;
    for (const json& item : value) {
        // One bad item, a null included, refuses the whole list.
        if (!item.is_string()) return mismatch(item, "a string");
        list.push_back(item.get<std::string>());
    }
    return list;
}

// Absent is the empty list; null is refused like any other non-list.
Read<std::vector<std::string>> list_or_empty(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr) return std::vector<std::string>{};
    return text_list(*value);
}

Read<std::optional<std::vector<std::string>>> optional_list(const json& object,
                                                            std::string_view key) {
    const json* value = member(object, key);
    // Here null means unset, unlike in list_or_empty, and `[]` stays a list that is set but empty.
    if (value == nullptr || value->is_null()) return std::nullopt;
    return text_list(*value);
}

Read<std::optional<bool>> optional_bool(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_boolean()) return mismatch(*value, "a boolean");
    return value->get<bool>();
}

Read<std::optional<double>> optional_float(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    // Integers pass as well, so a temperature of 1 is read as 1.0.
    if (!value->is_number()) return mismatch(*value, "f64");
    return value->get<double>();
}

Read<std::optional<std::uint64_t>> optional_unsigned(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    // nlohmann stores a non-negative integer literal as unsigned, so ordinary input such as 4096
    // leaves here.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        std::int64_t number = value->get<std::int64_t>();
        if (number >= 0) return static_cast<std::uint64_t>(number);
        // A negative number has the right type but a wrong value and gets its own wording:
        // "invalid value: integer `-5`, expected u64". A fraction such as 5.0 is a float and falls
        // to the mismatch below.
        return std::unexpected("invalid value: integer `" + value->dump() + "`, expected u64");
    }
    return mismatch(*value, "u64");
}

// Assigns a read value, or passes the error on.
template <class T, class F>
Read<void> store(Read<T> value, F& field) {
    // T and F are separate so that a value can go into any field it can be assigned to. On an
    // error the field is not touched.
    if (!value) return std::unexpected(value.error());
    field = std::move(*value);
    return {};
}

// A record's value: absent or null is unset, an object is read, anything
// else is refused naming the record.
template <class T, class ReadRecord>
Read<std::optional<T>> optional_record(const json& object, std::string_view key,
                                       std::string_view record, ReadRecord read) {
    const json* value = member(object, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_object()) return mismatch(*value, record);
    // `read` is called with objects only, so the record readers need no type test of their own.
    auto done = read(*value);
    if (!done) return std::unexpected(done.error());
    return std::optional<T>(std::move(*done));
}

Read<RespondTo> read_triggers(const json& object) {
    RespondTo triggers;
    // All steps run before any is checked, and the loop then returns the first error in the order
    // of this array, not in the order of the file.
    Read<void> steps[] = {
        store(optional_bool(object, "mentions"), triggers.mentions),
        store(list_or_empty(object, "keywords"), triggers.keywords),
        store(optional_bool(object, "all_messages"), triggers.all_messages),
    };
    for (auto& step : steps) {
        if (!step) return std::unexpected(step.error());
    }
    return triggers;
}

Read<BehavioralDefaults> read_defaults(const json& object) {
    BehavioralDefaults defaults;
    // The duplicate watch has refused an object with both names already.
    std::string_view triggers_key = object.contains("triggers") ? "triggers" : "respond_to";
    // The order of the steps decides which of several errors is reported: a bad `model` comes
    // before a bad `temperature`, wherever they stand in the file.
    Read<void> steps[] = {
        store(optional_text(object, "model"), defaults.model),
        store(optional_float(object, "temperature"), defaults.temperature),
        store(optional_unsigned(object, "max_context_tokens"), defaults.max_context_tokens),
        store(optional_list(object, "subscribe"), defaults.subscribe),
        store(optional_record<RespondTo>(object, triggers_key, "struct RespondTo", read_triggers),
              defaults.triggers),
        store(optional_bool(object, "thread_replies"), defaults.thread_replies),
        store(optional_bool(object, "broadcast_replies"), defaults.broadcast_replies),
    };
    for (auto& step : steps) {
        if (!step) return std::unexpected(step.error());
    }
    return defaults;
}

Read<Engines> read_engines(const json& object) {
    Engines engines;
    if (auto done = store(optional_text(object, "korvel"), engines.korvel); !done) {
        return std::unexpected(done.error());
    }
    return engines;
}

// The manifest as the JSON reader fills it: identity texts still optional.
struct RawManifest {
    // Kept optional so that an absent or null text can be reported as a missing field later, apart
    // from a text that is present but empty.
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> version;
    // Its own id, name and version are not filled by read_raw; parse_manifest moves them in at the
    // end.
    Manifest rest;
};

Read<RawManifest> read_raw(const json& object) {
    // The parser accepts any JSON value at the top, so an array gets this far and is refused as a
    // sequence.
    if (!object.is_object()) return mismatch(object, "struct RawManifest");
    RawManifest raw;
    Manifest& m = raw.rest;
    // The identity texts come first, so their type errors are reported ahead of the others. A
    // missing one is no error at this stage.
    Read<void> steps[] = {
        store(optional_text(object, "id"), raw.id),
        store(optional_text(object, "name"), raw.name),
        store(optional_text(object, "version"), raw.version),
        store(optional_text(object, "description"), m.description),
        store(optional_text(object, "author"), m.author),
        store(optional_text(object, "license"), m.license),
        store(optional_text(object, "homepage"), m.homepage),
        store(list_or_empty(object, "keywords"), m.keywords),
        store(optional_record<Engines>(object, "engines", "struct Engines", read_engines),
              m.engines),
        store(list_or_empty(object, "personas"), m.personas),
        store(optional_text(object, "pack_instructions"), m.pack_instructions),
        store(optional_text(object, "mcp_config"), m.mcp_config),
        store(optional_text(object, "hooks_config"), m.hooks_config),
        store(optional_record<BehavioralDefaults>(object, "defaults", "struct BehavioralDefaults",
                                                  read_defaults),
              m.defaults),
    };
    for (auto& step : steps) {
        if (!step) return std::unexpected(step.error());
    }
    return raw;
}

std::unexpected<ManifestError> fail(ManifestError::Kind kind, std::string detail) {
    return std::unexpected(ManifestError{kind, std::move(detail)});
}

}  // namespace

std::string ManifestError::message() const {
    switch (kind) {
        case Kind::Io:
            return "failed to read file: " + detail;
        case Kind::Json:
            return "failed to parse JSON: " + detail;
        case Kind::MissingField:
            return "missing required field: " + detail;
    }
    // Reached only if `kind` holds none of the listed values.
    return detail;
}

std::expected<Manifest, ManifestError> parse_manifest(std::string_view text) {
    // Starts with no frames and takes the first object as the manifest, so each parse needs a new
    // one. The observer holds it by reference, which requires it to live until the parse is over.
    DuplicateWatch watch;
    auto value = parse_json_value(text, [&watch](int, json::parse_event_t event,
                                                 const json& parsed) { watch(event, parsed); });
    if (!value) return fail(ManifestError::Kind::Json, value.error());
    auto raw = read_raw(*value);
    if (!raw) return fail(ManifestError::Kind::Json, raw.error());

    // Points into `raw`, so the texts must stay in place until both loops are done. The array
    // order is also the order of reporting.
    const std::pair<std::string_view, std::optional<std::string>*> identity[] = {
        {"id", &raw->id}, {"name", &raw->name}, {"version", &raw->version}};
    // Presence is checked for all three before emptiness for any: with an empty `id` and no
    // `name`, the error is "name" and not "id (empty)".
    for (const auto& [label, text_value] : identity) {
        if (!text_value->has_value())
            return fail(ManifestError::Kind::MissingField, std::string(label));
    }
    for (const auto& [label, text_value] : identity) {
        // Trimming serves the test alone; a text with spaces around it is stored as written.
        if (sdk::unicode::trim(**text_value).empty()) {
            return fail(ManifestError::Kind::MissingField, std::string(label) + " (empty)");
        }
    }
    // The identity texts are separate members of `raw`, so they are still in place after this move
    // and follow one by one.
    Manifest manifest = std::move(raw->rest);
    manifest.id = std::move(*raw->id);
    manifest.name = std::move(*raw->name);
    manifest.version = std::move(*raw->version);
    return manifest;
}

// Unset settings are left out and not written as null, so defaults with nothing set give `{}`. A
// `subscribe` list that is set but empty is still written, as `[]`.
json defaults_json(const BehavioralDefaults& defaults) {
    json out = json::object();
    if (defaults.broadcast_replies) out["broadcast_replies"] = *defaults.broadcast_replies;
    if (defaults.max_context_tokens) out["max_context_tokens"] = *defaults.max_context_tokens;
    if (defaults.model) out["model"] = *defaults.model;
    if (defaults.subscribe) out["subscribe"] = *defaults.subscribe;
    if (defaults.temperature) out["temperature"] = *defaults.temperature;
    if (defaults.thread_replies) out["thread_replies"] = *defaults.thread_replies;
    // Written under `triggers` even when the manifest used `respond_to`, since the spelling is not
    // kept.
    if (defaults.triggers) out["triggers"] = respond_to_json(*defaults.triggers);
    return out;
}

}  // namespace korvel::persona
