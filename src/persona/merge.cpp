/*
 * Computes a persona's effective settings from two JSON values, its own and the pack's defaults.
 * Null and absent count alike: both let the default through. A value that is present with the
 * wrong type still hides the default and then reads as unset, so the result's field keeps its
 * initial value. merge_behavioral_config builds a merged object, while resolve_persona_config
 * picks its winners through pointers into its arguments and converts them to typed fields.
 */
#include "persona/merge.h"

namespace korvel::persona {

namespace {

using nlohmann::json;

// The pointer aims into `object` and is valid only while that value lives unchanged. A non-object
// reads as having no members.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool is_set(const json* value) {
    return value != nullptr && !value->is_null();
}

// The string elements of an array, in order; other elements are dropped.
std::optional<std::vector<std::string>> strings_of(const json* value) {
    if (value == nullptr || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const json& item : *value) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

// Each field falls back on its own: {"mentions": 1, "keywords": ["a"]} keeps mentions at its
// built-in true and still takes the keyword.
std::optional<TriggersData> triggers_of(const json* value) {
    if (value == nullptr || !value->is_object()) return std::nullopt;
    TriggersData triggers;
    if (const json* mentions = member(*value, "mentions"); mentions && mentions->is_boolean()) {
        triggers.mentions = mentions->get<bool>();
    }
    triggers.keywords = strings_of(member(*value, "keywords")).value_or(std::vector<std::string>{});
    if (const json* all = member(*value, "all_messages"); all && all->is_boolean()) {
        triggers.all_messages = all->get<bool>();
    }
    return triggers;
}

}  // namespace

json merge_behavioral_config(const json& persona, const json& defaults) {
    if (!persona.is_object()) return defaults;
    if (!defaults.is_object()) return persona;
    json merged = json::object();
    for (const auto& [key, value] : defaults.items()) {
        const json* own = member(persona, key.c_str());
        // A null from the persona yields to the default: {"model": null} over {"model": "m"} gives
        // "m". A null default that nothing overrides stays in the result as null.
        merged[key] = is_set(own) ? *own : value;
    }
    // Adds the keys the defaults lack; the persona's nulls among them are dropped.
    for (const auto& [key, value] : persona.items()) {
        if (!merged.contains(key) && !value.is_null()) merged[key] = value;
    }
    return merged;
}

BehavioralConfig resolve_persona_config(const json& persona, const std::optional<json>& defaults) {
    // The merge read key by key in place, nothing copied: the persona's own
    // value unless it is null or absent, else the defaults'.
    const json* base = defaults ? &*defaults : nullptr;
    auto merged_member = [&](const char* key) -> const json* {
        const json* own = member(persona, key);
        if (is_set(own) || base == nullptr) return own;
        return member(*base, key);
    };
    BehavioralConfig config;

    if (const json* model = merged_member("model"); model && model->is_string()) {
        config.model = model->get<std::string>();
    }
    if (const json* temperature = merged_member("temperature");
        temperature && temperature->is_number()) {
        config.temperature = temperature->get<double>();
    }
    if (const json* limit = merged_member("max_context_tokens"); limit) {
        // The JSON library keeps signed and unsigned integers apart, so 4096 may arrive as either.
        // -1 and 4096.0 match neither branch and leave the limit unset.
        if (limit->is_number_unsigned()) {
            config.max_context_tokens = limit->get<std::uint64_t>();
        } else if (limit->is_number_integer() && limit->get<std::int64_t>() >= 0) {
            config.max_context_tokens = static_cast<std::uint64_t>(limit->get<std::int64_t>());
        }
    }
    // A persona's own list decides even when it is not a list; only a
    // persona without one falls back to the defaults.
    const json* own_subscribe = member(persona, "subscribe");
    const json* default_subscribe = base ? member(*base, "subscribe") : nullptr;
    config.subscribe =
        is_set(own_subscribe) ? strings_of(own_subscribe) : strings_of(default_subscribe);
    const json* own_triggers = member(persona, "triggers");
    const json* default_triggers = base ? member(*base, "triggers") : nullptr;
    // Triggers are taken whole, not field by field: own {"keywords": ["a"]} over default
    // {"all_messages": true} gives all_messages false.
    config.triggers = triggers_of(is_set(own_triggers) ? own_triggers : default_triggers);
    if (const json* thread = merged_member("thread_replies"); thread && thread->is_boolean()) {
        config.thread_replies = thread->get<bool>();
    }
    if (const json* broadcast = merged_member("broadcast_replies");
        broadcast && broadcast->is_boolean()) {
        config.broadcast_replies = broadcast->get<bool>();
    }
    return config;
}

}  // namespace korvel::persona
