#include "cli/print_error.h"

namespace korvel::cli {

void print_error(const CliError& error, Output& out) {
    out.notice(error.json_line());
}

}  // namespace korvel::cli
