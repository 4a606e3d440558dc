// Reading what a verb's arguments point at: "-" for standard input (the
// run's, from RunContext::in) or a file. Texts are checked to be UTF-8.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include "client/error.h"

namespace korvel::cli {

// "-" reads all of `in` (standard input) as UTF-8 text; anything else comes
// back unchanged. Other "failed to read stdin: {}".
std::expected<std::string, CliError> read_or_stdin(std::string_view value, std::FILE* in);

// "-" reads `in` as read_or_stdin does; otherwise the whole file as UTF-8
// text, or User "failed to read {quoted path}: {error}".
std::expected<std::string, CliError> read_file_or_stdin(std::string_view path, std::FILE* in);

// Reads `in` up to its end but never more than `limit` + 1 bytes, so a caller
// tells an input over its limit from one at it without holding the rest. The
// error is the operating system's text. No UTF-8 check.
std::expected<std::string, std::string> read_at_most(std::FILE* in, std::size_t limit);

}  // namespace korvel::cli
