/*
 * Does the arithmetic of the pack's ceiling: a counter that refuses to pass its limit, and
 * functions that estimate what a value holds. The estimates add object sizes to text lengths and
 * go down into nested values, and callers pass the sum to charge.
 */
#include "persona/pack_budget.h"

namespace korvel::persona {

bool PackBudget::charge(std::size_t bytes) {
    // used_ never exceeds the ceiling, so the subtraction cannot wrap, whereas used_ + bytes
    // could. With 41949400 used, 40 more fit and 41 are refused.
    if (bytes > kMaxPackBytes - used_) return false;
    used_ += bytes;
    return true;
}

std::string pack_too_large_text() {
    return "pack exceeds " + std::to_string(kMaxPackBytes) + " bytes in all";
}

std::size_t held_bytes(const std::string& text) {
    return sizeof(std::string) + text.size();
}

// An absent text adds nothing here.
std::size_t held_bytes(const std::optional<std::string>& text) {
    return text ? held_bytes(*text) : 0;
}

std::size_t held_bytes(const std::vector<std::string>& texts) {
    std::size_t total = sizeof texts;
    for (const auto& text : texts) total += held_bytes(text);
    return total;
}

// Recurses through nested values; {"a": "b"} counts two JSON values and two strings, the key being
// one of them.
std::size_t held_bytes(const nlohmann::json& value) {
    std::size_t total = sizeof value;
    if (value.is_string()) {
        total += held_bytes(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (const auto& item : value) total += held_bytes(item);
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) total += held_bytes(key) + held_bytes(item);
    }
    return total;
}

std::size_t held_bytes(const std::map<std::string, std::string>& map) {
    // A tree node holds its two texts and three links.
    std::size_t total = sizeof map;
    for (const auto& [key, value] : map)
        total += 4 * sizeof(void*) + held_bytes(key) + held_bytes(value);
    return total;
}

// The arguments and environment are shared values, so a repeat of either adds only its handle.
std::size_t held_bytes(const McpServerConfig& server, Counted& counted) {
    return held_bytes(server.name) + held_bytes(server.command) + held_bytes(server.args, counted) +
           held_bytes(server.env, counted);
}

}  // namespace korvel::persona
