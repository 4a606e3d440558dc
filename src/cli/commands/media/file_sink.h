// `media get -o FILE`: the blob is written as it arrives to a temporary file
// beside FILE, which takes FILE's name only once the download is complete
// and its hash matched. Nothing half-written ever stands under FILE, and the
// blob is never held in memory whole.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "client/media_sink.h"

namespace korvel::cli::media {

// Writes the content to the file, created or replaced in place; Other "could
// not write {path}: {error}" on failure.
std::expected<void, CliError> write_file(const std::string& path, std::string_view content);

class FileSink final : public DownloadSink {
  public:
    explicit FileSink(std::string path) : path_(std::move(path)) {}
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    // Removes the temporary file unless commit() renamed it.
    ~FileSink() override;

    bool take(std::string_view bytes) override;
    bool restart() override;
    CliError failure() const override;

    // The download succeeded: the bytes take FILE's name.
    std::expected<void, CliError> commit();

  private:
    // How the bytes reach FILE: through a temporary file renamed over it, or,
    // where no file can take its place (a device, a pipe, a directory we may
    // not add to), kept in memory and written into FILE itself at the end.
    enum class Mode { Undecided, Rename, InPlace };
    bool decide();
    bool fail(int error);

    std::string path_;  // as the user gave it, also in messages
    Mode mode_ = Mode::Undecided;
    std::string target_;  // what is replaced: FILE, or where its link points
    std::string temporary_;
    int fd_ = -1;
    MemorySink in_place_;
    std::optional<CliError> failure_;
};

}  // namespace korvel::cli::media
