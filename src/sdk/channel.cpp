#include "sdk/channel.h"

#include <string>

#include "nostr/json.h"
#include "sdk/checks_unicode.h"
#include "sdk/kinds.h"

namespace korvel::sdk {
namespace {

// The canonical name, or InvalidTag when nothing but white space is left.
std::expected<std::string, SdkError> required_name(std::string_view name) {
    const std::string_view canonical = canonical_channel_name(name);
    if (unicode::trim(canonical).empty()) {
        return std::unexpected(SdkError::invalid_tag("channel name is required"));
    }
    return std::string(canonical);
}

BuildResult member_event(std::uint16_t kind, const Uuid& channel, std::string_view key,
                         std::string_view key_name) {
    auto checked = check_pubkey_hex(key, key_name);
    if (!checked) return std::unexpected(checked.error());
    return make_event(kind, "", {channel_tag(channel), {"p", *checked}});
}

}  // namespace

std::string_view channel_visibility_text(ChannelVisibility visibility) {
    return visibility == ChannelVisibility::Private ? "private" : "open";
}

std::string_view channel_type_text(ChannelType type) {
    switch (type) {
        case ChannelType::Forum:
            return "forum";
        case ChannelType::Dm:
            return "dm";
        case ChannelType::Workflow:
            return "workflow";
        case ChannelType::Stream:
            break;
    }
    return "stream";
}

BuildResult build_join(const Uuid& channel) {
    return make_event(kKindJoin, "", {channel_tag(channel)});
}

BuildResult build_leave(const Uuid& channel) {
    return make_event(kKindLeave, "", {channel_tag(channel)});
}

BuildResult build_delete_channel(const Uuid& channel) {
    return make_event(kKindChannelDelete, "", {channel_tag(channel)});
}

BuildResult build_archive(const Uuid& channel) {
    return make_event(kKindChannelEdit, "", {channel_tag(channel), {"archived", "true"}});
}

BuildResult build_unarchive(const Uuid& channel) {
    return make_event(kKindChannelEdit, "", {channel_tag(channel), {"archived", "false"}});
}

BuildResult build_set_topic(const Uuid& channel, std::string_view topic) {
    return make_event(kKindChannelEdit, "", {channel_tag(channel), {"topic", std::string(topic)}});
}

BuildResult build_set_purpose(const Uuid& channel, std::string_view purpose) {
    return make_event(kKindChannelEdit, "",
                      {channel_tag(channel), {"purpose", std::string(purpose)}});
}

BuildResult build_set_canvas(const Uuid& channel, std::string_view canvas) {
    return make_event(kKindCanvas, std::string(canvas), {channel_tag(channel)});
}

BuildResult build_add_member(const Uuid& channel, std::string_view target_pubkey,
                             std::optional<MemberRole> role) {
    auto target = check_pubkey_hex(target_pubkey, "target_pubkey");
    if (!target) return std::unexpected(target.error());
    TagLists lists = {channel_tag(channel), {"p", *target}};
    if (role) lists.push_back({"role", std::string(member_role_text(*role))});
    return make_event(kKindMemberAdd, "", std::move(lists));
}

BuildResult build_remove_member(const Uuid& channel, std::string_view target_pubkey) {
    return member_event(kKindMemberRemove, channel, target_pubkey, "target_pubkey");
}

BuildResult build_dm_add_member(const Uuid& dm_channel, std::string_view pubkey) {
    return member_event(kKindDmMemberAdd, dm_channel, pubkey, "pubkey");
}

BuildResult build_dm_open(const std::vector<std::string>& pubkeys, std::string_view proposed_id) {
    TagLists lists;
    for (const auto& pubkey : pubkeys) lists.push_back({"p", pubkey});
    lists.push_back({"d", std::string(proposed_id)});
    return make_event(kKindDmOpen, "", std::move(lists));
}

BuildResult build_dm_hide(const Uuid& dm_channel) {
    return make_event(kKindDmHide, "", {channel_tag(dm_channel)});
}

BuildResult build_channel_add_policy(std::string_view policy) {
    return make_event(kKindChannelAddPolicy,
                      nostr::json_compact(nlohmann::json{{"channel_add_policy", policy}}), {});
}

BuildResult build_create_channel(const Uuid& channel, std::string_view name,
                                 std::optional<ChannelVisibility> visibility,
                                 std::optional<ChannelType> channel_type,
                                 std::optional<std::string_view> about,
                                 std::optional<std::int32_t> ttl) {
    auto canonical = required_name(name);
    if (!canonical) return std::unexpected(canonical.error());
    TagLists lists = {channel_tag(channel), {"name", *canonical}};
    if (visibility)
        lists.push_back({"visibility", std::string(channel_visibility_text(*visibility))});
    if (channel_type)
        lists.push_back({"channel_type", std::string(channel_type_text(*channel_type))});
    if (about) lists.push_back({"about", std::string(*about)});
    if (ttl) lists.push_back({"ttl", std::to_string(*ttl)});
    return make_event(kKindChannelCreate, "", std::move(lists));
}

BuildResult build_update_channel(const Uuid& channel, std::optional<std::string_view> name,
                                 std::optional<std::string_view> about,
                                 std::optional<std::string_view> visibility, TtlChange ttl) {
    if (!name && !about && !visibility && ttl.mode == TtlChange::Mode::Unchanged) {
        return std::unexpected(SdkError::invalid_tag(
            "at least one of name, about, visibility, or ttl must be provided"));
    }
    if (visibility && *visibility != "open" && *visibility != "private") {
        return std::unexpected(SdkError::invalid_tag("visibility must be \"open\" or \"private\""));
    }
    std::optional<std::string> canonical;
    if (name) {
        auto required = required_name(*name);
        if (!required) return std::unexpected(required.error());
        canonical = std::move(*required);
    }
    TagLists lists = {channel_tag(channel)};
    if (canonical) lists.push_back({"name", *canonical});
    if (about) lists.push_back({"about", std::string(*about)});
    if (visibility) lists.push_back({"visibility", std::string(*visibility)});
    switch (ttl.mode) {
        case TtlChange::Mode::Set:
            lists.push_back({"ttl", std::to_string(ttl.seconds)});
            break;
        case TtlChange::Mode::Cleared:
            lists.push_back({"ttl", ""});
            break;
        case TtlChange::Mode::Unchanged:
            break;
    }
    return make_event(kKindChannelEdit, "", std::move(lists));
}

}  // namespace korvel::sdk
