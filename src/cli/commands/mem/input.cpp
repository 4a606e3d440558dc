#include "cli/commands/mem/input.h"

#include "cli/validate.h"

namespace korvel::cli::mem {

std::FILE* standard_input(const RunContext&) {
    return stdin;
}

std::expected<std::string, CliError> read_stdin_limited(std::FILE* in, std::size_t limit,
                                                        const std::string& too_large) {
    auto read = read_text_limited(in, limit);
    if (!read) return std::unexpected(CliError::other("stdin read failed: " + read.error()));
    if (read->over_limit) return std::unexpected(CliError::user(too_large));
    return std::move(read->text);
}

}  // namespace korvel::cli::mem
