/*
 * Turns the output file's failures, during the download or at the final commit, into CLI errors
 * that name the path as the user gave it.
 */
#include "cli/commands/media/file_sink.h"

namespace korvel::cli::media {

CliError write_failure(const std::string& path, const std::string& reason) {
    return CliError::other("could not write " + path + ": " + reason);
}

CliError FileSink::failure() const {
    return write_failure(path_, file_.failure());
}

std::expected<void, CliError> FileSink::commit() {
    auto committed = file_.commit();
    if (!committed) return std::unexpected(write_failure(path_, committed.error()));
    return {};
}

}  // namespace korvel::cli::media
