/*
 * Sends the error's JSON line through the notice stream, apart from results.
 */
#include "cli/print_error.h"

namespace korvel::cli {

void print_error(const CliError& error, Output& out) {
    out.notice(error.json_line());
}

CliError out_of_memory() {
    return CliError::other("out of memory");
}

}  // namespace korvel::cli
