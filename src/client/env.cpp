/*
 * Reads settings from environment variables, with 0 as the internal sign for an unusable duration,
 * which env_duration_secs swaps for the caller's default.
 */
#include "client/env.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "nostr/utf8.h"

namespace korvel {

std::uint64_t parse_duration_secs(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return 0;
    std::uint64_t total = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : value) {
        if (c < '0' || c > '9') return 0;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the next line cannot wrap: for digit 6 the limit is
        // 1844674407370955160, and a total of 1844674407370955161 is refused.
        if (total > (kMax - digit) / 10) return 0;
        total = total * 10 + digit;
    }
    return total;
}

// Clamps before the cast, because the duration counts in a signed type and a larger value could
// come out negative.
std::chrono::seconds saturating_seconds(std::uint64_t seconds) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::seconds::max().count());
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(seconds, kMax)));
}

std::uint64_t env_duration_secs(const char* name, std::uint64_t default_secs) {
    const char* value = std::getenv(name);
    if (value == nullptr || !nostr::is_valid_utf8(value)) return default_secs;
    std::uint64_t seconds = parse_duration_secs(value);
    return seconds == 0 ? default_secs : seconds;
}

bool env_is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && nostr::is_valid_utf8(value);
}

}  // namespace korvel
