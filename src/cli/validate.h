// Small checks and readers that commands apply to their arguments before
// anything is built or sent. None prints, none touches the relay, and none
// changes its input: a caller that needs lower-case hex makes it itself.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/error.h"
#include "sdk/sdk_error.h"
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

// At most 65536 bytes.
std::expected<void, CliError> validate_content_size(std::string_view text);

// "-" reads all of `in` (standard input) as UTF-8 text; anything else comes
// back unchanged. Other "failed to read stdin: {}".
std::expected<std::string, CliError> read_or_stdin(std::string_view value, std::FILE* in = stdin);

// "-" reads standard input as read_or_stdin does; otherwise the whole file
// as UTF-8 text, or User "failed to read {quoted path}: {error}".
std::expected<std::string, CliError> read_file_or_stdin(std::string_view path,
                                                        std::FILE* in = stdin);

// The whole file as UTF-8 text, or the system's or the UTF-8 reason.
std::expected<std::string, std::string> read_text_file(std::string_view path);

// Input read with a byte limit: one byte more than the limit is read, so an
// oversize input is seen as such (never taken cut short), and the size is
// known before the UTF-8 check.
struct LimitedText {
    std::string text;
    bool over_limit = false;  // more than the limit was there; `text` is empty
};
std::expected<LimitedText, std::string> read_text_limited(std::FILE* in, std::size_t limit);

// Cuts a diff longer than `max_bytes` at a hunk or line boundary and marks
// the cut; the flag says whether it was cut.
std::pair<std::string, bool> truncate_diff(std::string_view text, std::size_t max_bytes);

// The language of a file from the text after its last ".", e.g. "rust".
std::optional<std::string> infer_language(std::string_view path);

// A builder's invalid input becomes User with its bare text; every other
// builder error becomes Other with its display text.
CliError sdk_err(const sdk::SdkError& error);

}  // namespace korvel::cli
