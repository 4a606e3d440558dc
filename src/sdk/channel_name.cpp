#include "sdk/channel_name.h"

#include <array>
#include <utility>

#include "sdk/checks.h"
#include "sdk/checks_unicode.h"

namespace korvel::sdk {

namespace {

constexpr std::array<std::pair<MemberRole, std::string_view>, 5> kMemberRoleWords{{
    {MemberRole::Owner, "owner"},
    {MemberRole::Admin, "admin"},
    {MemberRole::Member, "member"},
    {MemberRole::Guest, "guest"},
    {MemberRole::Bot, "bot"},
}};

}  // namespace

std::string_view canonical_channel_name(std::string_view name) {
    std::size_t begin = 0;
    while (begin < name.size()) {
        if (name[begin] == '#') {
            ++begin;
            continue;
        }
        const unicode::Decoded d = unicode::decode(name, begin);
        if (!d.valid || !unicode::is_white_space(d.code)) break;
        begin += d.length;
    }
    return unicode::trim(name.substr(begin));
}

std::string_view member_role_text(MemberRole role) {
    for (const auto& [value, word] : kMemberRoleWords) {
        if (value == role) return word;
    }
    return "member";
}

std::expected<MemberRole, std::string> member_role_from_str(std::string_view text) {
    for (const auto& [value, word] : kMemberRoleWords) {
        if (word == text) return value;
    }
    return std::unexpected("unknown member role: " + quoted(text));
}

}  // namespace korvel::sdk
