/*
 * Decides whether an agent's profile event carries a valid attestation from the expected owner,
 * and gives the outcome as a status word. owner_verification goes from the agent's key to its
 * single "auth" tag, the tag's signature, the owner it names and last its conditions, stopping at
 * the first failure. The conditions are split at "&" and each clause is tested against the event's
 * kind and created_at.
 */
#include "cli/commands/users/verification.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/answer.h"
#include "nostr/hex.h"
#include "nostr/nip19.h"
#include "sdk/auth_tag.h"

namespace korvel::cli::users {

namespace {

// An unsigned decimal that fits 64 bits: an optional "+", then digits only.
std::optional<std::uint64_t> clause_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Catches a lone "+" as well as no text; a second sign, as in "++5", fails the digit test
    // below.
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // All digits can still be too large: 18446744073709551616 is one past the 64-bit range and is
    // refused, not wrapped.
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
    // A clause with an unknown prefix or a bad number fails, so a condition not understood here
    // never admits an event. Bounds are strict: "created_at<100" holds at 99 but not at 100.
    for (const auto& test : tests) {
        if (!clause.starts_with(test.prefix)) continue;
        auto bound = clause_number(clause.substr(test.prefix.size()));
        return bound && test.holds(test.actual, *bound);
    }
    return false;
}

// The tags of the event that are non-empty arrays named exactly "auth".
std::vector<nostr::JsonValue> auth_tags(nostr::JsonValue tags) {
    std::vector<nostr::JsonValue> found;
    tags.each_element([&found](nostr::JsonValue tag) {
        bool named = false;
        // Looks at the first element only, then stops; an empty array never runs this and stays
        // unnamed.
        tag.each_element([&named](nostr::JsonValue first) {
            named = first.string_equals("auth");
            return false;
        });
        if (tag.is_array() && named) found.push_back(tag);
    });
    return found;
}

}  // namespace

std::string owner_verification(nostr::JsonValue profile_event, std::string_view expected_owner) {
    const EventFields fields = read_event_fields(profile_event);
    std::string scratch;
    if (!fields.pubkey.is_string()) return "invalid_agent_pubkey";
    auto agent = nostr::parse_public_key(fields.pubkey.string(scratch));
    if (!agent) return "invalid_agent_pubkey";

    const auto tags = auth_tags(fields.tags);
    if (tags.empty()) return "missing_auth";
    if (tags.size() > 1) return "multiple_auth_tags";

    auto owner = sdk::nip_oa::verify_auth_tag(nostr::json_text(tags.front()), *agent);
    if (!owner) return "invalid_auth";
    // The comparison is on text and to_hex writes lower case, so expected_owner must be lower-case
    // hex.
    if (nostr::to_hex(*owner) != expected_owner) return "owner_mismatch";
    return auth_conditions_apply(tags.front(), profile_event) ? "verified" : "condition_mismatch";
}

bool auth_conditions_apply(nostr::JsonValue auth_tag, nostr::JsonValue event) {
    nostr::JsonValue conditions;
    std::size_t size = 0;
    auth_tag.each_element([&](nostr::JsonValue value) {
        // The conditions are the third element, index 2; `size` goes on counting so that shorter
        // tags are refused below.
        if (size++ == 2) conditions = value;
    });
    if (!auth_tag.is_array() || size < 3 || !conditions.is_string()) return false;
    const EventFields fields = read_event_fields(event);
    const auto kind = non_negative(fields.kind);
    const auto created_at = non_negative(fields.created_at);
    if (!kind || !created_at) return false;
    std::string scratch;
    std::string_view rest = conditions.string(scratch);
    while (true) {
        const auto amp = rest.find('&');
        // For "kind=0&created_at<200" this tests "kind=0", then the rest; without a further "&",
        // substr takes all that remains. Empty conditions are one empty clause, which holds.
        if (!clause_holds(rest.substr(0, amp), *kind, *created_at)) return false;
        if (amp == std::string_view::npos) return true;
        rest.remove_prefix(amp + 1);
    }
}

}  // namespace korvel::cli::users
