// Reading the relay's answers: error messages, write answers and the
// structured "response:" replies. Every answer is parsed with the one
// walker (nostr/json_walk.h); one nested too deep reads as not JSON.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/error.h"
#include "nostr/utf8.h"

namespace korvel {

// The top-level "error" value if that key exists, else "message"; only when
// it is a JSON string.
std::optional<std::string> extract_relay_message_field(std::string_view body);

// The message of an error answer: "error" (or, without it, "message") when
// it is a string; the whole body otherwise.
std::string relay_error_message(std::string_view body);

// The named string member of the JSON that follows "response:" in the
// answer's "message".
std::optional<std::string> extract_relay_response_field(std::string_view body,
                                                        std::string_view field);

// An answer with "event_id" or "accepted" becomes the compact object
// {"accepted":bool,"event_id":text,"message":text}; any other body comes back
// unchanged.
std::string normalize_write_response(std::string_view body);

// The answer as one compact JSON line (line feed included), with `key` set to
// `value` when the answer was accepted. An unparsable body gives {}.
std::string create_response_line(std::string_view body, std::string_view key,
                                 std::string_view value);

// The check of a write that can lose against a newer version: the
// normalised write answer when the write was accepted; Other "relay
// response is not JSON: {} ({})" for a body that is not JSON, Other "relay
// rejected event: {}" when "accepted" is not true, and Conflict with
// `conflict_text` when the message is "duplicate" or starts with
// "duplicate:".
std::expected<std::string, CliError> parse_write_response(std::string_view body,
                                                          std::string_view conflict_text);

// A write answer's verdict: "accepted" only when it is JSON true, and the
// "message" string (empty when absent). Other "relay response is not JSON:
// {} ({})" for a body that is not JSON.
struct WriteVerdict {
    bool accepted = false;
    std::string message;
};
std::expected<WriteVerdict, CliError> read_write_verdict(std::string_view body);

// The check of a write whose answer is only looked at for a refusal: a write
// answer (an object with "accepted" or "event_id") that is not accepted is
// Other "relay rejected event: {}" with its message; any other body passes.
std::expected<void, CliError> check_write_accepted(std::string_view body);

// Relay bodies are shown as UTF-8 text: invalid sequences become U+FFFD.
using nostr::lossy_utf8;

}  // namespace korvel
