// Standard input of the memory commands, read with a byte limit: an
// oversize input is refused instead of being taken cut short (a patch cut at
// a hunk boundary would still parse), and the size is checked before the
// UTF-8 check.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <string>

#include "cli/registry.h"
#include "client/error.h"

namespace korvel::cli::mem {

// The run's standard input.
std::FILE* standard_input(const RunContext& ctx);

// Up to `limit` bytes of `in`: Other "stdin read failed: {}" when reading
// fails or the bytes are not UTF-8, User `too_large` when there are more.
std::expected<std::string, CliError> read_stdin_limited(std::FILE* in, std::size_t limit,
                                                        const std::string& too_large);

}  // namespace korvel::cli::mem
