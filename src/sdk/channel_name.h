// How a channel name is stored, and the roles of channel members: rules the
// channel builders apply and the protection rules of korvel_core read.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvel::sdk {

// The canonical name: leading white space and "#" characters (in any mix)
// removed, then trailing white space. Case and inner or trailing "#" stay.
std::string_view canonical_channel_name(std::string_view name);

enum class MemberRole { Owner, Admin, Member, Guest, Bot };

// "owner", "admin", "member", "guest" or "bot".
std::string_view member_role_text(MemberRole role);

// Exactly one of the five lower-case words; otherwise
// "unknown member role: {quoted text}".
std::expected<MemberRole, std::string> member_role_from_str(std::string_view text);

}  // namespace korvel::sdk
