// Builders of the channel and membership events: create, edit, delete,
// join, leave, membership changes, the canvas and DM member additions.
// Every tag list starts with ["h", channel id].
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sdk/channel_name.h"
#include "sdk/checks.h"
#include "sdk/uuid.h"

namespace korvel::sdk {

enum class ChannelVisibility { Open, Private };
enum class ChannelType { Stream, Forum, Dm, Workflow };

std::string_view channel_visibility_text(ChannelVisibility visibility);  // "open", "private"
std::string_view channel_type_text(ChannelType type);  // "stream", "forum", "dm", "workflow"

// The ttl of a channel edit: left alone, cleared (["ttl", ""]) or set.
struct TtlChange {
    enum class Mode { Unchanged, Cleared, Set };
    Mode mode = Mode::Unchanged;
    std::int32_t seconds = 0;

    static TtlChange unchanged() { return {}; }
    static TtlChange cleared() { return {Mode::Cleared, 0}; }
    static TtlChange set(std::int32_t seconds) { return {Mode::Set, seconds}; }
};

BuildResult build_join(const Uuid& channel);            // kind 9021
BuildResult build_leave(const Uuid& channel);           // kind 9022
BuildResult build_delete_channel(const Uuid& channel);  // kind 9008
BuildResult build_archive(const Uuid& channel);         // kind 9002, ["archived", "true"]
BuildResult build_unarchive(const Uuid& channel);       // kind 9002, ["archived", "false"]
BuildResult build_set_topic(const Uuid& channel, std::string_view topic);      // kind 9002
BuildResult build_set_purpose(const Uuid& channel, std::string_view purpose);  // kind 9002
// Kind 40100; the content is the canvas text, without a size limit.
BuildResult build_set_canvas(const Uuid& channel, std::string_view canvas);

// Kind 9000: ["h"], ["p", target], then ["role", word] when given. The
// target must be 64 hex digits ("target_pubkey") and is written lower-cased.
BuildResult build_add_member(const Uuid& channel, std::string_view target_pubkey,
                             std::optional<MemberRole> role);
// Kind 9001: ["h"], ["p", target].
BuildResult build_remove_member(const Uuid& channel, std::string_view target_pubkey);
// Kind 41011: ["h", DM channel], ["p", key]; the key is checked as "pubkey".
BuildResult build_dm_add_member(const Uuid& dm_channel, std::string_view pubkey);
// Kind 41010, the request to open a DM: one ["p", key] per participant as
// given (the caller checks them), then ["d", proposed DM id].
BuildResult build_dm_open(const std::vector<std::string>& pubkeys, std::string_view proposed_id);
// Kind 41012, the request to hide a DM from one's own list: ["h", DM channel].
BuildResult build_dm_hide(const Uuid& dm_channel);

// Kind 10100: the content {"channel_add_policy": policy}, no tags; the
// caller checks the policy word.
BuildResult build_channel_add_policy(std::string_view policy);

// Kind 9007: h, name (canonical), visibility, channel_type, about, ttl.
// InvalidTag "channel name is required" when the canonical name is blank.
BuildResult build_create_channel(const Uuid& channel, std::string_view name,
                                 std::optional<ChannelVisibility> visibility,
                                 std::optional<ChannelType> channel_type,
                                 std::optional<std::string_view> about,
                                 std::optional<std::int32_t> ttl);

// Kind 9002: h, name (canonical), about, visibility, ttl. InvalidTag when
// nothing is given, when the visibility is not exactly "open" or "private",
// or when the name is blank, checked in that order.
BuildResult build_update_channel(const Uuid& channel, std::optional<std::string_view> name,
                                 std::optional<std::string_view> about,
                                 std::optional<std::string_view> visibility, TtlChange ttl);

}  // namespace korvel::sdk
