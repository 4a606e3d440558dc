// Readers of the relay-published channel records, each from one event
// where it lies in its answer: channel metadata (kind 39000) and member
// lists (kind 39002). The program never builds these kinds; it reads them
// to list, show and search channels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nostr/json_walk.h"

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
    static std::optional<ChannelSummary> from_event(nostr::JsonValue event);

    // The eight keys in declaration order; absent fields are null.
    void write(nostr::JsonWriter& out) const;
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

    // {"channel_id","created_at","description","name"}, then "pubkey" when
    // given, without the closing brace.
    void write_metadata(nostr::JsonWriter& out) const;
};
ChannelRecord read_channel_record(nostr::JsonValue event);

// Name test of `channels search`. The needle must already be lower case;
// only ASCII letters of the name are folded.
bool name_matches(std::string_view name, std::string_view needle, bool exact);

// What `channels members` prints for the relay's answer, without the line
// feed: one {"pubkey","role"} for each "p" tag of its first event, its
// second value ("" when not a string) and its role (the fourth value where
// it is a non-empty string, else "member"), in tag order; "[]" for an
// answer without an event (or that is no JSON array).
void write_members(std::string_view answer, nostr::JsonWriter& out);

}  // namespace korvel::cli::channels
