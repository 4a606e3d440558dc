// The defaults merge: a persona's own settings over the pack's behavioural
// defaults, then built-in fallbacks, giving the persona's effective settings.
// Pure; never fails (a value of the wrong type counts as unset).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace korvel::persona {

struct TriggersData {
    bool mentions = true;
    std::vector<std::string> keywords;
    bool all_messages = false;
};

struct HooksData {
    std::optional<std::string> on_start;
    std::optional<std::string> on_stop;
    std::optional<std::string> on_message;
};

struct BehavioralConfig {
    std::optional<std::string> model;
    std::optional<double> temperature;
    std::optional<std::uint64_t> max_context_tokens;
    std::optional<std::vector<std::string>> subscribe;
    std::optional<TriggersData> triggers;
    bool thread_replies = true;
    bool broadcast_replies = false;
};

// A shallow merge in which the persona's non-null values win; objects and
// arrays are taken whole.
nlohmann::json merge_behavioral_config(const nlohmann::json& persona,
                                       const nlohmann::json& defaults);

// The effective settings of a persona (its JSON form) under the pack's
// defaults object, or none.
BehavioralConfig resolve_persona_config(const nlohmann::json& persona,
                                        const std::optional<nlohmann::json>& defaults);

}  // namespace korvel::persona
