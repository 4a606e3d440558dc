// The "retry in Ns" hint of a rate-limited answer, read from the message
// the client takes of a 429 body (the stored-event path's and the
// moderation path's), checked against a reading of its own: the first
// "retry in ", the digits right after it read as an unsigned 64-bit number
// and the "s" that must follow them. The wait is the hint, at most 30 s, or
// a back-off below the attempt's base.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/retry.h"
#include "client/write_reply.h"

namespace {

std::optional<std::uint64_t> expected_hint(std::string_view text) {
    constexpr std::string_view kMarker = "retry in ";
    const std::size_t at = text.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    const char* first = text.data() + at + kMarker.size();
    const char* last = text.data() + text.size();
    std::uint64_t value = 0;
    auto [stop, error] = std::from_chars(first, last, value);
    if (error != std::errc() || stop == last || *stop != 's') return std::nullopt;
    return value;
}

void check(std::string_view message) {
    const auto hint = korvel::parse_retry_hint_text(message);
    if (hint != expected_hint(message)) __builtin_trap();
    for (int attempt : {0, 1}) {
        const auto wait =
            korvel::retry_wait(korvel::CliError::relay(429, std::string(message)), attempt);
        if (!wait) __builtin_trap();
        if (hint) {
            if (*wait != std::chrono::seconds(std::min(*hint, korvel::RETRY_HINT_CAP_SECS)))
                __builtin_trap();
        } else if (*wait < std::chrono::nanoseconds(0) ||
                   *wait >= std::chrono::milliseconds(attempt == 0 ? 500 : 1500)) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body =
        korvel::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    check(body);
    check(korvel::relay_error_message(body));
    check(korvel::extract_relay_message_field(body).value_or(body));
    return 0;
}
