// Reporting a failed run: one compact JSON line on standard error.
#pragma once

#include "cli/output.h"
#include "client/error.h"

namespace korvel::cli {

// {"error":category,"message":text,"retryable":flag} and a line feed,
// written through the output's error stream.
void print_error(const CliError& error, Output& out);

// Other "out of memory": a run that could not allocate what it needed.
CliError out_of_memory();

}  // namespace korvel::cli
