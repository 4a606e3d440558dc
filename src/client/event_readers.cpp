#include "client/event_readers.h"

#include <algorithm>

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

std::uint64_t integer_or_zero(const json& event, const char* key) {
    if (!event.is_object()) return 0;
    auto it = event.find(key);
    if (it == event.end()) return 0;
    return non_negative_integer(*it).value_or(0);
}

const json* tags_array(const json& event) {
    if (!event.is_object()) return nullptr;
    auto it = event.find("tags");
    return it != event.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

std::optional<std::vector<json>> events_from_answer(std::string_view answer) {
    auto value = nostr::parse_json(answer);
    if (!value || !value->is_array()) return std::nullopt;
    // Moved out, not copied: a copy of a value recurses through its nesting.
    std::vector<json> events;
    events.reserve(value->size());
    for (auto& event : *value) events.push_back(std::move(event));
    return events;
}

std::string string_field(const json& event, const char* key) {
    if (!event.is_object()) return {};
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t created_at_of(const json& event) {
    return integer_or_zero(event, "created_at");
}

void sort_oldest_first(std::vector<json>& events) {
    std::stable_sort(events.begin(), events.end(), [](const json& a, const json& b) {
        return created_at_of(a) < created_at_of(b);
    });
}

void sort_newest_first(std::vector<json>& events) {
    std::stable_sort(events.begin(), events.end(), [](const json& a, const json& b) {
        return created_at_of(a) > created_at_of(b);
    });
}

json normalized_events(std::vector<json> events) {
    // The keys content, created_at, id, kind, pubkey, tags are in the order
    // a sorted object keeps them.
    json list = json::array();
    for (auto& event : events) {
        json tags = json::array();
        if (event.is_object()) {
            if (auto it = event.find("tags"); it != event.end()) tags = std::move(*it);
        }
        list.push_back({
            {"content", string_field(event, "content")},
            {"created_at", integer_or_zero(event, "created_at")},
            {"id", string_field(event, "id")},
            {"kind", integer_or_zero(event, "kind")},
            {"pubkey", string_field(event, "pubkey")},
            {"tags", std::move(tags)},
        });
    }
    return list;
}

std::string normalize_events(std::vector<json> events) {
    return nostr::json_compact(normalized_events(std::move(events)));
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

std::vector<std::string> extract_tag_values(const json& event, std::string_view name) {
    std::vector<std::string> values;
    const json* tags = tags_array(event);
    if (tags == nullptr) return values;
    for (const auto& tag : *tags) {
        if (!tag.is_array() || tag.size() < 2 || !tag[0].is_string() || !tag[1].is_string() ||
            tag[0].get_ref<const std::string&>() != name) {
            continue;
        }
        values.push_back(tag[1].get<std::string>());
    }
    return values;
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
    std::string id = string_field(last, "id");
    if (!nostr::is_hex64(id))
        return std::unexpected(CliError::other("query event missing valid id"));
    filter["until"] = *created_at;
    filter["before_id"] = id;
    return {};
}

}  // namespace korvel
