// `media get -o FILE`: the blob goes to FILE as it arrives, through the
// program's one file writer (cli/output_file.h), which gives it FILE's name
// only once the download is complete and its hash matched.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "cli/output_file.h"
#include "client/media_sink.h"

namespace korvel::cli::media {

class FileSink final : public DownloadSink {
  public:
    FileSink(std::string path, std::chrono::seconds wait) : path_(path), file_(path, wait) {}

    bool take(std::string_view bytes) override { return file_.write(bytes); }
    bool restart() override { return file_.restart(); }
    CliError failure() const override;

    // The download succeeded: the bytes become FILE's.
    std::expected<void, CliError> commit();

  private:
    std::string path_;  // as the user gave it, for messages
    OutputFile file_;
};

// Other "could not write {path}: {reason}".
CliError write_failure(const std::string& path, const std::string& reason);

}  // namespace korvel::cli::media
