/*
 * Passes on the bytes of the stream unchanged, or turns a failed read, an oversize input or
 * invalid UTF-8 into an error, in that order.
 */
#include "cli/commands/mem/input.h"

#include "cli/input.h"
#include "nostr/utf8.h"

namespace korvel::cli::mem {

std::expected<std::string, CliError> read_stdin_limited(std::FILE* in, std::size_t limit,
                                                        const std::string& too_large) {
    auto read = read_at_most(in, limit);
    if (!read) return std::unexpected(CliError::other("stdin read failed: " + read.error()));
    // Relies on read_at_most returning more than `limit` bytes for oversize input; exactly `limit`
    // bytes pass.
    if (read->size() > limit) return std::unexpected(CliError::user(too_large));
    if (!nostr::is_valid_utf8(*read)) {
        return std::unexpected(
            CliError::other("stdin read failed: stream did not contain valid UTF-8"));
    }
    return std::move(*read);
}

}  // namespace korvel::cli::mem
