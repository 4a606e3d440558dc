// How a channel name is stored, and the roles of channel members.
//
// Header-only on purpose: the channel builders of korvel_sdk use these, and
// korvel_core itself links against korvel_sdk.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "sdk/checks.h"
#include "sdk/checks_unicode.h"

namespace korvel::core {

// The canonical name: leading white space and "#" characters (in any mix)
// removed, then trailing white space. Case and inner or trailing "#" stay.
inline std::string_view canonical_channel_name(std::string_view name) {
    std::size_t begin = 0;
    while (begin < name.size()) {
        if (name[begin] == '#') {
            ++begin;
            continue;
        }
        const sdk::unicode::Decoded d = sdk::unicode::decode(name, begin);
        if (!d.valid || !sdk::unicode::is_white_space(d.code)) break;
        begin += d.length;
    }
    return sdk::unicode::trim(name.substr(begin));
}

enum class MemberRole { Owner, Admin, Member, Guest, Bot };

inline constexpr std::array<std::pair<MemberRole, std::string_view>, 5> kMemberRoleWords{{
    {MemberRole::Owner, "owner"},
    {MemberRole::Admin, "admin"},
    {MemberRole::Member, "member"},
    {MemberRole::Guest, "guest"},
    {MemberRole::Bot, "bot"},
}};

// "owner", "admin", "member", "guest" or "bot".
inline std::string_view member_role_text(MemberRole role) {
    for (const auto& [value, word] : kMemberRoleWords) {
        if (value == role) return word;
    }
    return "member";
}

// Exactly one of the five lower-case words; otherwise
// "unknown member role: {quoted text}".
inline std::expected<MemberRole, std::string> member_role_from_str(std::string_view text) {
    for (const auto& [value, word] : kMemberRoleWords) {
        if (word == text) return value;
    }
    return std::unexpected("unknown member role: " + sdk::quoted(text));
}

}  // namespace korvel::core
