// Readers of the relay-published channel records, each from one event's
// text as the relay sent it (never built as a tree): channel metadata (kind
// 39000) and member lists (kind 39002). The program never builds these
// kinds; it reads them to list, show and search channels.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::cli::channels {

// One channel as `channels search` prints it.
struct ChannelSummary {
    std::string channel_id;
    std::string name;
    std::optional<std::string> channel_type;
    std::optional<std::string> visibility;
    bool archived = false;
    std::optional<std::string> about;
    std::optional<std::string> topic;
    std::optional<std::string> purpose;

    // Absent unless the event carries both a channel id and a name. A later
    // tag of the same name replaces an earlier one.
    static std::optional<ChannelSummary> from_event(std::string_view event);

    // The eight keys in declaration order; absent fields are null.
    nlohmann::ordered_json to_json() const;
};

// What `channels list` and `channels get` read of a channel record: the
// first tag of each name, created_at when it is a non-negative integer, and
// the single-word visibility markers. Never fails: missing values are empty
// texts or 0.
struct ChannelRecord {
    std::string channel_id;
    std::uint64_t created_at = 0;
    std::string description;
    std::string name;
    bool marked_public = false;
    bool marked_private = false;

    // {"channel_id","created_at","description","name"}.
    nlohmann::json metadata() const;
};
ChannelRecord read_channel_record(std::string_view event);

// Its metadata alone.
nlohmann::json extract_channel_metadata(std::string_view event);

// Name test of `channels search`. The needle must already be lower case;
// only ASCII letters of the name are folded.
bool name_matches(std::string_view name, std::string_view needle, bool exact);

// True when one tag is exactly [word] ("public" or "private"); a marker with
// further elements does not count here.
bool has_visibility_marker(std::string_view event, std::string_view word);

// One member as `channels members` prints it: {"pubkey","role"}.
std::string member_text(std::string_view pubkey, std::string_view role);

}  // namespace korvel::cli::channels
