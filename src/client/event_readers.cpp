#include "client/event_readers.h"

#include "nostr/hex.h"
#include "nostr/json.h"

namespace korvel {

namespace {

using nlohmann::json;

// A JSON number holding a non-negative integer.
std::optional<std::uint64_t> non_negative_integer(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number >= 0) return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

const json* tags_array(const json& event) {
    if (!event.is_object()) return nullptr;
    auto it = event.find("tags");
    return it != event.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

std::string string_or_empty(const json& event, const char* key) {
    if (!event.is_object()) return {};
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t integer_or_zero(const json& event, const char* key) {
    if (!event.is_object()) return 0;
    auto it = event.find(key);
    if (it == event.end()) return 0;
    return non_negative_integer(*it).value_or(0);
}

std::string normalize_events(const std::vector<json>& events) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& event : events) {
        nlohmann::ordered_json tags = nlohmann::ordered_json::array();
        if (event.is_object()) {
            if (auto it = event.find("tags"); it != event.end()) tags = nlohmann::ordered_json(*it);
        }
        list.push_back({
            {"content", string_or_empty(event, "content")},
            {"created_at", integer_or_zero(event, "created_at")},
            {"id", string_or_empty(event, "id")},
            {"kind", integer_or_zero(event, "kind")},
            {"pubkey", string_or_empty(event, "pubkey")},
            {"tags", std::move(tags)},
        });
    }
    return nostr::json_compact(list);
}

std::string extract_tag_value(const json& event, std::string_view name) {
    const json* tags = tags_array(event);
    if (tags == nullptr) return {};
    for (const auto& tag : *tags) {
        if (!tag.is_array() || tag.empty() || !tag[0].is_string() ||
            tag[0].get<std::string>() != name) {
            continue;
        }
        return tag.size() > 1 && tag[1].is_string() ? tag[1].get<std::string>() : std::string();
    }
    return {};
}

std::string extract_d_tag(const json& event) {
    return extract_tag_value(event, "d");
}

std::vector<nlohmann::ordered_json> extract_p_tags(const json& event) {
    std::vector<nlohmann::ordered_json> members;
    const json* tags = tags_array(event);
    if (tags == nullptr) return members;
    for (const auto& tag : *tags) {
        if (!tag.is_array() || tag.empty() || tag[0] != "p") continue;
        std::string pubkey = tag.size() > 1 && tag[1].is_string() ? tag[1].get<std::string>() : "";
        std::string role = "member";
        if (tag.size() > 3 && tag[3].is_string() && !tag[3].get<std::string>().empty()) {
            role = tag[3].get<std::string>();
        }
        members.push_back({{"pubkey", pubkey}, {"role", role}});
    }
    return members;
}

std::expected<void, CliError> advance_query_cursor(json& filter, const std::vector<json>& page) {
    const json& last = page.back();
    std::optional<std::uint64_t> created_at;
    if (last.is_object() && last.contains("created_at"))
        created_at = non_negative_integer(last["created_at"]);
    if (!created_at) return std::unexpected(CliError::other("query event missing created_at"));
    std::string id = string_or_empty(last, "id");
    if (!nostr::is_hex64(id))
        return std::unexpected(CliError::other("query event missing valid id"));
    filter["until"] = *created_at;
    filter["before_id"] = id;
    return {};
}

}  // namespace korvel
