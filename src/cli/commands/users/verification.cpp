#include "cli/commands/users/verification.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/nip19.h"
#include "sdk/auth_tag.h"

namespace korvel::cli::users {

namespace {

using nlohmann::json;

// An unsigned decimal that fits 64 bits: an optional "+", then digits only.
std::optional<std::uint64_t> clause_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool clause_holds(std::string_view clause, std::uint64_t kind, std::uint64_t created_at) {
    if (clause.empty()) return true;
    struct Test {
        std::string_view prefix;
        bool (*holds)(std::uint64_t actual, std::uint64_t bound);
        std::uint64_t actual;
    };
    const Test tests[] = {
        {"kind=", [](std::uint64_t a, std::uint64_t n) { return a == n; }, kind},
        {"created_at<", [](std::uint64_t a, std::uint64_t n) { return a < n; }, created_at},
        {"created_at>", [](std::uint64_t a, std::uint64_t n) { return a > n; }, created_at},
    };
    for (const auto& test : tests) {
        if (!clause.starts_with(test.prefix)) continue;
        auto bound = clause_number(clause.substr(test.prefix.size()));
        return bound && test.holds(test.actual, *bound);
    }
    return false;
}

// The tags of the event that are non-empty arrays named exactly "auth".
std::vector<const json*> auth_tags(const json& event) {
    std::vector<const json*> found;
    const auto tags = event.find("tags");
    if (tags == event.end() || !tags->is_array()) return found;
    for (const auto& tag : *tags) {
        if (tag.is_array() && !tag.empty() && tag[0].is_string() && tag[0] == "auth")
            found.push_back(&tag);
    }
    return found;
}

}  // namespace

std::optional<std::uint64_t> non_negative_member(const json& event, const char* key) {
    if (!event.is_object()) return std::nullopt;
    const auto it = event.find(key);
    if (it == event.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

std::string owner_verification(const json& profile_event, std::string_view expected_owner) {
    if (!profile_event.is_object()) return "invalid_agent_pubkey";
    const auto author = profile_event.find("pubkey");
    if (author == profile_event.end() || !author->is_string()) return "invalid_agent_pubkey";
    auto agent = nostr::parse_public_key(author->get_ref<const std::string&>());
    if (!agent) return "invalid_agent_pubkey";

    const auto tags = auth_tags(profile_event);
    if (tags.empty()) return "missing_auth";
    if (tags.size() > 1) return "multiple_auth_tags";

    auto owner = sdk::nip_oa::verify_auth_tag(nostr::json_compact(*tags.front()), *agent);
    if (!owner) return "invalid_auth";
    if (nostr::to_hex(*owner) != expected_owner) return "owner_mismatch";
    return auth_conditions_apply(*tags.front(), profile_event) ? "verified" : "condition_mismatch";
}

bool auth_conditions_apply(const json& auth_tag, const json& event) {
    if (!auth_tag.is_array() || auth_tag.size() < 3 || !auth_tag[2].is_string()) return false;
    const auto kind = non_negative_member(event, "kind");
    const auto created_at = non_negative_member(event, "created_at");
    if (!kind || !created_at) return false;
    std::string_view rest = auth_tag[2].get_ref<const std::string&>();
    while (true) {
        const auto amp = rest.find('&');
        if (!clause_holds(rest.substr(0, amp), *kind, *created_at)) return false;
        if (amp == std::string_view::npos) return true;
        rest.remove_prefix(amp + 1);
    }
}

}  // namespace korvel::cli::users
