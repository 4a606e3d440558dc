#include "cli/commands/channels/records.h"

#include <cstdint>

#include "client/event_readers.h"
#include "nostr/json.h"
#include "sdk/checks.h"

namespace korvel::cli::channels {

namespace {

std::uint64_t created_at_of(const nlohmann::json& event) {
    const auto it = event.find("created_at");
    if (it == event.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto value = it->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::optional<ChannelSummary> ChannelSummary::from_event(const nlohmann::json& event) {
    if (!event.is_object()) return std::nullopt;
    const auto tags = event.find("tags");
    if (tags == event.end() || !tags->is_array()) return std::nullopt;

    std::optional<std::string> channel_id;
    std::optional<std::string> name;
    ChannelSummary summary;
    for (const auto& tag : *tags) {
        if (!tag.is_array() || tag.empty()) continue;
        const std::string tag_name = tag[0].is_string() ? tag[0].get<std::string>() : std::string();
        std::optional<std::string> value;
        if (tag.size() >= 2 && tag[1].is_string()) value = tag[1].get<std::string>();

        if (tag_name == "d") {
            channel_id = value;
        } else if (tag_name == "name") {
            name = value;
        } else if (tag_name == "t") {
            summary.channel_type = value;
        } else if (tag_name == "about") {
            summary.about = value;
        } else if (tag_name == "topic") {
            summary.topic = value;
        } else if (tag_name == "purpose") {
            summary.purpose = value;
        } else if (tag_name == "public" || tag_name == "private") {
            summary.visibility = tag_name;
        } else if (tag_name == "archived") {
            summary.archived = value && *value == "true";
        }
    }
    if (!channel_id || !name) return std::nullopt;
    summary.channel_id = std::move(*channel_id);
    summary.name = std::move(*name);
    return summary;
}

nlohmann::ordered_json ChannelSummary::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["channel_id"] = channel_id;
    out["name"] = name;
    out["channel_type"] = optional_text(channel_type);
    out["visibility"] = optional_text(visibility);
    out["archived"] = archived;
    out["about"] = optional_text(about);
    out["topic"] = optional_text(topic);
    out["purpose"] = optional_text(purpose);
    return out;
}

nlohmann::json extract_channel_metadata(const nlohmann::json& event) {
    nlohmann::json out = nlohmann::json::object();
    if (!event.is_object()) {
        out["channel_id"] = "";
        out["created_at"] = 0;
        out["description"] = "";
        out["name"] = "";
        return out;
    }
    out["channel_id"] = korvel::extract_d_tag(event);
    out["created_at"] = created_at_of(event);
    out["description"] = korvel::extract_tag_value(event, "about");
    out["name"] = korvel::extract_tag_value(event, "name");
    return out;
}

std::string member_text(std::string_view pubkey, std::string_view role) {
    nlohmann::ordered_json member = nlohmann::ordered_json::object();
    member["pubkey"] = pubkey;
    member["role"] = role;
    return nostr::json_compact(member);
}

bool name_matches(std::string_view name, std::string_view needle, bool exact) {
    const std::string lowered = sdk::lower_ascii(name);
    if (exact) return lowered == needle;
    return lowered.find(needle) != std::string::npos;
}

bool has_visibility_marker(const nlohmann::json& event, std::string_view word) {
    if (!event.is_object()) return false;
    const auto tags = event.find("tags");
    if (tags == event.end() || !tags->is_array()) return false;
    for (const auto& tag : *tags) {
        if (tag.is_array() && tag.size() == 1 && tag[0].is_string() &&
            tag[0].get_ref<const std::string&>() == word) {
            return true;
        }
    }
    return false;
}

}  // namespace korvel::cli::channels
