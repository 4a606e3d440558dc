/*
 * Turns the tags of relay events into channel records and writes those, and member lists, as JSON.
 * There are two readers with opposite rules: the one for search lets the last tag win and can
 * refuse an event, the one for list and get lets the first tag win and accepts what it is given.
 * The writers put keys, commas and braces by hand in a fixed order, and pass text values through
 * write_json_string for quoting and escaping.
 */
#include "cli/commands/channels/records.h"

#include <cstdint>

#include "client/answer.h"
#include "sdk/checks.h"

namespace korvel::cli::channels {

namespace {

void write_optional(const std::optional<std::string>& value, nostr::JsonWriter& out) {
    if (value) return nostr::write_json_string(*value, out);
    out.put("null");
}

}  // namespace

// Each match assigns, even when the tag has no string value. Thus ["name","dev"] followed by
// ["name","ops"] gives "ops", while a following bare ["name"] clears the name and the channel is
// refused.
std::optional<ChannelSummary> ChannelSummary::from_event(nostr::JsonValue event) {
    std::optional<std::string> channel_id;
    std::optional<std::string> name;
    ChannelSummary summary;
    const nostr::JsonValue tags = read_event_fields(event).tags;
    if (!tags.is_array()) return std::nullopt;
    std::string scratch;
    each_tag(tags, [&](const EventTag& tag) {
        if (tag.size == 0) return;
        const std::string_view tag_name = tag.text(0, scratch);
        if (tag_name == "d") {
            channel_id = tag.string(1);
        } else if (tag_name == "name") {
            name = tag.string(1);
        } else if (tag_name == "t") {
            summary.channel_type = tag.string(1);
        } else if (tag_name == "about") {
            summary.about = tag.string(1);
        } else if (tag_name == "topic") {
            summary.topic = tag.string(1);
        } else if (tag_name == "purpose") {
            summary.purpose = tag.string(1);
        } else if (tag_name == "public" || tag_name == "private") {
            // Copied because tag_name may point into `scratch`, which the next tag reuses.
            summary.visibility = std::string(tag_name);
        } else if (tag_name == "archived") {
            // Only the string "true" archives a channel; a bare tag or another value sets the flag
            // back to false.
            summary.archived = tag.has_string(1) && tag.values[1].string_equals("true");
        }
    });
    if (!channel_id || !name) return std::nullopt;
    summary.channel_id = std::move(*channel_id);
    summary.name = std::move(*name);
    return summary;
}

void ChannelSummary::write(nostr::JsonWriter& out) const {
    out.put("{\"channel_id\":");
    nostr::write_json_string(channel_id, out);
    out.put(",\"name\":");
    nostr::write_json_string(name, out);
    out.put(",\"channel_type\":");
    write_optional(channel_type, out);
    out.put(",\"visibility\":");
    write_optional(visibility, out);
    out.put(archived ? ",\"archived\":true,\"about\":" : ",\"archived\":false,\"about\":");
    write_optional(about, out);
    out.put(",\"topic\":");
    write_optional(topic, out);
    out.put(",\"purpose\":");
    write_optional(purpose, out);
    out.put('}');
}

ChannelRecord read_channel_record(nostr::JsonValue event) {
    const EventFields fields = read_event_fields(event);
    ChannelRecord record;
    record.created_at = unsigned_or_zero(fields.created_at);
    bool id = false;
    bool about = false;
    bool name = false;
    // The first tag of each name counts.
    auto first = [](const EventTag& tag, std::string_view wanted, bool& seen, std::string& value) {
        if (seen || !tag.named(wanted)) return;
        // Set before the value is read, so a first tag without a string value still counts: ["d"]
        // followed by ["d","c1"] leaves the id empty.
        seen = true;
        value = tag.string(1).value_or("");
    };
    each_tag(fields.tags, [&](const EventTag& tag) {
        first(tag, "d", id, record.channel_id);
        first(tag, "about", about, record.description);
        first(tag, "name", name, record.name);
        // A marker must stand alone in its tag here, whereas ChannelSummary also takes one with
        // further values. Both flags can be set on one record.
        if (tag.size == 1 && tag.named("public")) record.marked_public = true;
        if (tag.size == 1 && tag.named("private")) record.marked_private = true;
    });
    return record;
}

// The object is left open for the caller: run_list closes it at once, run_get adds the pubkey
// first.
void ChannelRecord::write_metadata(nostr::JsonWriter& out) const {
    out.put("{\"channel_id\":");
    nostr::write_json_string(channel_id, out);
    out.put(",\"created_at\":");
    out.put_unsigned(created_at);
    out.put(",\"description\":");
    nostr::write_json_string(description, out);
    out.put(",\"name\":");
    nostr::write_json_string(name, out);
}

void write_members(std::string_view answer, nostr::JsonWriter& out) {
    // Each member is written as its tag is read: a list of many thousands
    // is never held, nor its printed text.
    out.put('[');
    if (auto root = nostr::check_json(answer)) {
        bool first = true;
        std::string pubkey;
        std::string role;
        each_tag(read_event_fields(first_event(*root)).tags, [&](const EventTag& tag) {
            if (!tag.named("p")) return;
            if (!first) out.put(',');
            first = false;
            out.put("{\"pubkey\":");
            nostr::write_json_string(tag.text(1, pubkey), out);
            out.put(",\"role\":");
            const std::string_view given = tag.text(3, role);
            // For example, ["p","ab","","admin"] gives the role "admin", and the shorter
            // ["p","ab"] gives "member".
            nostr::write_json_string(given.empty() ? "member" : given, out);
            out.put('}');
        });
    }
    out.put(']');
}

// With the needle "dev", the name "DevOps" passes the substring test but not the exact one, which
// needs the whole lowered name to be equal.
bool name_matches(std::string_view name, std::string_view needle, bool exact) {
    const std::string lowered = sdk::lower_ascii(name);
    if (exact) return lowered == needle;
    return lowered.find(needle) != std::string::npos;
}

}  // namespace korvel::cli::channels
