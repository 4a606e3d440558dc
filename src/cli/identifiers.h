// The checks that verbs apply to identifiers and texts from their arguments
// before anything is built or sent. None prints, none touches the relay, and
// none changes its input: a caller that needs lower-case hex makes it itself.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "cli/input.h"
#include "client/error.h"
#include "sdk/uuid.h"

namespace korvel::cli {

inline constexpr std::size_t MAX_CONTENT_BYTES = 65536;

// Any standard UUID text form. User "invalid UUID: {}" with the parser's
// description of the fault.
std::expected<sdk::Uuid, CliError> parse_uuid(std::string_view text);
// User "invalid UUID: {}" with the input itself.
std::expected<void, CliError> validate_uuid(std::string_view text);

// 64 hex digits (either case), a NIP-19 note, or "nostr:" and a note.
// Returns the id as 64 lower-case hex digits; User "invalid event ID:
// Invalid event ID" otherwise.
std::expected<std::string, CliError> parse_event_id(std::string_view text);

// Exactly 64 characters of 0-9, a-f, A-F. User "must be a 64-character hex
// string: {}" with the input.
std::expected<void, CliError> validate_hex64(std::string_view text);

// 1-64 bytes, no leading ".", no "..", only a-z A-Z 0-9 . _ -.
std::expected<void, CliError> validate_repo_id(std::string_view text);

// At most 65536 bytes: User "content exceeds maximum size ({} > 65536 bytes)"
// with the length.
std::expected<void, CliError> validate_content_size(std::string_view text);
// The same for an input read with a bound; one not read to its end is
// "more than" what was read.
std::expected<void, CliError> validate_content_size(const InputText& input);

}  // namespace korvel::cli
