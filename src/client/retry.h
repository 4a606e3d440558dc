// The retry loop shared by the client's requests, and its decisions.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/error.h"

namespace korvel {

inline constexpr int RETRY_MAX_ATTEMPTS = 3;
// Longest wait taken from a relay's "retry in Ns" hint.
inline constexpr std::uint64_t RETRY_HINT_CAP_SECS = 30;

bool resp_was_success(std::uint16_t status);

// A uniform random wait below 0.5 s after the first failed attempt (index 0)
// and below 1.5 s after the second (index 1).
std::chrono::nanoseconds jitter_delay(int attempt_index);

// N from the first "retry in N" immediately followed by "s"; nothing when the
// digits are missing, not followed by "s", or overflow 64 bits.
std::optional<std::uint64_t> parse_retry_hint_text(std::string_view text);

// The wait after a 429 on attempt i whose message is `message`: the relay's
// "retry in Ns" hint, at most RETRY_HINT_CAP_SECS, else jitter_delay(i).
std::chrono::nanoseconds rate_limit_wait(std::string_view message, int attempt_index);

// How long to wait after failed attempt i before the next one; nothing when
// the error is final.
std::optional<std::chrono::nanoseconds> retry_wait(const CliError& error, int attempt_index);

// True for failures after which a stored event may or may not have been
// stored: time-out, request, body and decode failures, and 502/503/504.
bool is_stored_event_exhaustion_ambiguous(const CliError& error);

// True for the transport failures after which the relay may have acted.
bool is_ambiguous_transport(const TransportFailure& failure);

using Sleeper = std::function<void(std::chrono::nanoseconds)>;
void sleep_for(std::chrono::nanoseconds wait);

// Runs the attempt up to RETRY_MAX_ATTEMPTS times, waiting as retry_wait
// says between attempts; returns the first success or the last error.
std::expected<std::string, CliError> with_retry_body(
    const std::function<std::expected<std::string, CliError>()>& attempt,
    const Sleeper& sleeper = sleep_for);

}  // namespace korvel
