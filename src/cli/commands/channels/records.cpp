#include "cli/commands/channels/records.h"

#include <cstdint>

#include "client/held_answer.h"
#include "nostr/json.h"
#include "sdk/checks.h"

namespace korvel::cli::channels {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::optional<std::string> string_value(const HeldTag& tag) {
    if (tag.values[1]) return *tag.values[1];
    return std::nullopt;
}

}  // namespace

std::optional<ChannelSummary> ChannelSummary::from_event(std::string_view event) {
    std::optional<std::string> channel_id;
    std::optional<std::string> name;
    ChannelSummary summary;
    walk_event_tags(event, [&](const HeldTag& tag) {
        if (tag.size == 0) return;
        const std::string_view tag_name = tag.value(0);
        if (tag_name == "d") {
            channel_id = string_value(tag);
        } else if (tag_name == "name") {
            name = string_value(tag);
        } else if (tag_name == "t") {
            summary.channel_type = string_value(tag);
        } else if (tag_name == "about") {
            summary.about = string_value(tag);
        } else if (tag_name == "topic") {
            summary.topic = string_value(tag);
        } else if (tag_name == "purpose") {
            summary.purpose = string_value(tag);
        } else if (tag_name == "public" || tag_name == "private") {
            summary.visibility = std::string(tag_name);
        } else if (tag_name == "archived") {
            summary.archived = tag.value(1) == "true" && tag.values[1];
        }
    });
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

ChannelRecord read_channel_record(std::string_view event) {
    ChannelRecord record;
    record.created_at = read_event_head(event).created_at.value_or(0);
    bool id = false;
    bool about = false;
    bool name = false;
    // The first tag of each name counts.
    auto first = [](const HeldTag& tag, std::string_view wanted, bool& seen, std::string& value) {
        if (seen || !tag.named(wanted)) return;
        seen = true;
        value = tag.value(1);
    };
    walk_event_tags(event, [&](const HeldTag& tag) {
        first(tag, "d", id, record.channel_id);
        first(tag, "about", about, record.description);
        first(tag, "name", name, record.name);
        if (tag.size == 1 && tag.named("public")) record.marked_public = true;
        if (tag.size == 1 && tag.named("private")) record.marked_private = true;
    });
    return record;
}

nlohmann::json ChannelRecord::metadata() const {
    return nlohmann::json{{"channel_id", channel_id},
                          {"created_at", created_at},
                          {"description", description},
                          {"name", name}};
}

nlohmann::json extract_channel_metadata(std::string_view event) {
    return read_channel_record(event).metadata();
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

bool has_visibility_marker(std::string_view event, std::string_view word) {
    const ChannelRecord record = read_channel_record(event);
    return word == "public" ? record.marked_public : word == "private" && record.marked_private;
}

}  // namespace korvel::cli::channels
