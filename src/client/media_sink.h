// Where a media download puts the blob's bytes as they arrive. The download
// hashes them on the way (KorvelClient::download_media); the sink keeps them,
// in memory here, or in a file (the media commands).
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "client/error.h"
#include "client/http.h"

namespace korvel {

// Writes all of `bytes` to the descriptor, again after an interruption;
// the errno of a failed write, 0 once everything is written.
int write_all(int fd, std::string_view bytes);

class DownloadSink : public BodySink {
  public:
    // Before each attempt: whatever an earlier attempt gave is dropped.
    // False when that fails.
    virtual bool restart() = 0;
    // Why take() or restart() refused, once one has.
    virtual CliError failure() const = 0;
};

// The whole blob in memory, for reading once it is complete. The bytes are
// written into an anonymous in-memory file and mapped at the end: the kernel
// fills that file's pages far more cheaply than a process faults in the
// pages of a growing buffer, one by one.
class MemorySink final : public DownloadSink {
  public:
    MemorySink() = default;
    MemorySink(const MemorySink&) = delete;
    MemorySink& operator=(const MemorySink&) = delete;
    ~MemorySink() override;

    bool take(std::string_view bytes) override;
    bool restart() override;
    CliError failure() const override;
    // The errno of what failed, 0 while nothing has.
    int error() const { return error_; }

    // Everything taken, readable while the sink lives and takes nothing more.
    std::expected<std::string_view, CliError> bytes();

  private:
    void unmap();

    int fd_ = -1;
    std::size_t size_ = 0;
    void* mapped_ = nullptr;
    int error_ = 0;  // errno of what failed
};

}  // namespace korvel
