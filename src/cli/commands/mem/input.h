// Standard input of the memory commands, read with a byte limit: an
// oversize input is refused instead of being taken cut short (a patch cut at
// a hunk boundary would still parse), and the size is checked on the raw
// bytes before the UTF-8 check.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <string>

#include "client/error.h"

namespace korvel::cli::mem {

// Up to `limit` bytes of `in` as UTF-8 text: User `too_large` when there are
// more, Other "stdin read failed: {}" when reading fails or the bytes are
// not UTF-8.
std::expected<std::string, CliError> read_stdin_limited(std::FILE* in, std::size_t limit,
                                                        const std::string& too_large);

}  // namespace korvel::cli::mem
