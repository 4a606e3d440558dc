// Keeping the credentials the program sent out of what it prints: a broker
// that repeats a token in its message or data must not get it shown.
#pragma once

#include <span>
#include <string_view>

#include "broker/protocol.h"

namespace korvel::broker {

// What stands where a token was.
inline constexpr std::string_view kRedacted = "[redacted]";

// Replaces every occurrence of each secret (empty ones are skipped) in the
// reply's message and in every string of its data, object keys included,
// with kRedacted. The session's next token is left as it is.
void redact(BrokerResponse& reply, std::span<const std::string_view> secrets);

}  // namespace korvel::broker
