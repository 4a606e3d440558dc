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

}  // namespace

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
