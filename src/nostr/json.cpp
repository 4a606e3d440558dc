#include "nostr/json.h"

namespace nostr {
namespace {

template <typename Json>
std::string dump(const Json& value, int indent) {
    try {
        return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        // With the replace handler dump has nothing left to throw but
        // std::bad_alloc; an empty text is the writer's only failure value.
        return {};
    }
}

// Whether arrays and objects nest deeper than `limit` anywhere in the text,
// brackets inside strings not counted. Malformed text is left to the parser.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
    if (nests_deeper_than(text, kMaxJsonDepth)) {
        return std::unexpected("nesting exceeds " + std::to_string(kMaxJsonDepth) + " levels");
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::string json_compact(const nlohmann::json& value) {
    return dump(value, -1);
}
std::string json_compact(const nlohmann::ordered_json& value) {
    return dump(value, -1);
}
std::string json_pretty(const nlohmann::json& value) {
    return dump(value, 2);
}
std::string json_pretty(const nlohmann::ordered_json& value) {
    return dump(value, 2);
}

}  // namespace nostr
