// The check applied to the relay's answer after a write that can lose
// against a newer version (project and repository saves): accepted,
// rejected, or accepted only as a duplicate of a newer head.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "client/error.h"

namespace korvel::cli {

// The normalised write answer ({"accepted","event_id","message"}) when the
// write was accepted; Other "relay response is not JSON: {} ({})" for a body
// that is not JSON, Other "relay rejected event: {}" when "accepted" is not
// true, and Conflict with `conflict_text` when the message is "duplicate" or
// starts with "duplicate:".
std::expected<std::string, CliError> parse_write_response(std::string_view body,
                                                          std::string_view conflict_text);

}  // namespace korvel::cli
