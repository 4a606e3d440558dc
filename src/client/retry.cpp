/*
 * Decides whether a failed request gets another try and how long to wait first. with_retry_body
 * runs the attempt, hands its error to retry_wait and sleeps for the wait it gets back; no wait
 * means the error is final. Transport failures and gateway statuses wait a random time, while a
 * 429 prefers the wait named in the relay's message. A separate test tells whether a write that
 * failed may still have been stored.
 */
#include "client/retry.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#include "nostr/random.h"

namespace korvel {

namespace {

using Class = TransportFailure::Class;

bool is_gateway_status(std::uint16_t status) {
    return status == 502 || status == 503 || status == 504;
}

// A failed connection sent nothing; every ambiguous failure may be retried
// too, unless asking again would only bring the same answer.
bool is_retryable_transport(const TransportFailure& failure) {
    // This flag overrides the class: even a time-out is final when it is set.
    if (failure.repeats) return false;
    return failure.cls == Class::Connect || is_ambiguous_transport(failure);
}

}  // namespace

bool resp_was_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

std::chrono::nanoseconds jitter_delay(int attempt_index) {
    const double base = attempt_index == 0 ? 0.5 : 1.5;
    std::uint64_t bits = 0;
    auto random = nostr::random_bytes(sizeof bits);
    std::memcpy(&bits, random.data(), sizeof bits);
    // The shift keeps the top 53 bits, as many as a double holds exactly, so the fraction stays
    // below 1. With only the highest bit set it is 0.5, which gives 250 ms at index 0.
    const double fraction = static_cast<double>(bits >> 11) * 0x1.0p-53;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(base * fraction * 1e9));
}

std::optional<std::uint64_t> parse_retry_hint_text(std::string_view text) {
    constexpr std::string_view kMarker = "retry in ";
    // Only the first marker counts; if no usable number follows it, a later one is not tried.
    std::size_t at = text.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + kMarker.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits >= rest.size() || rest[digits] != 's') return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : rest.substr(0, digits)) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the next line cannot wrap: after 1844674407370955161 a 5
        // still fits and a 6 is refused.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::chrono::nanoseconds rate_limit_wait(std::string_view message, int attempt_index) {
    // The cap applies before the change to nanoseconds, which a huge hint would overflow. A hint
    // of 90 waits 30 s, and a hint of 0 does not wait.
    if (auto hint = parse_retry_hint_text(message))
        return std::chrono::seconds(std::min(*hint, RETRY_HINT_CAP_SECS));
    return jitter_delay(attempt_index);
}

std::optional<std::chrono::nanoseconds> retry_wait(const CliError& error, int attempt_index) {
    switch (error.kind()) {
        case CliError::Kind::Network:
            if (is_retryable_transport(error.transport())) return jitter_delay(attempt_index);
            return std::nullopt;
        case CliError::Kind::Relay:
            if (error.status() == 429) return rate_limit_wait(error.message(), attempt_index);
            if (is_gateway_status(error.status())) return jitter_delay(attempt_index);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

bool is_ambiguous_transport(const TransportFailure& failure) {
    switch (failure.cls) {
        case Class::Timeout:
        case Class::Send:
        case Class::Body:
        case Class::Decode:
            return true;
        default:
            return false;
    }
}

bool is_stored_event_exhaustion_ambiguous(const CliError& error) {
    // Unlike the retry decision, this ignores `repeats`: a time-out not worth retrying may still
    // have stored the event.
    if (error.kind() == CliError::Kind::Network) return is_ambiguous_transport(error.transport());
    if (error.kind() == CliError::Kind::Relay) return is_gateway_status(error.status());
    return false;
}

void sleep_for(std::chrono::nanoseconds wait) {
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

std::expected<std::string, CliError> with_retry_body(
    const std::function<std::expected<std::string, CliError>()>& attempt, const Sleeper& sleeper) {
    for (int i = 0;; ++i) {
        auto result = attempt();
        // The last attempt returns before a wait is worked out, so three attempts sleep at most
        // twice, with indexes 0 and 1.
        if (result || i == RETRY_MAX_ATTEMPTS - 1) return result;
        auto wait = retry_wait(result.error(), i);
        if (!wait) return result;
        sleeper(*wait);
    }
}

}  // namespace korvel
