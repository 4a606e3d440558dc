// The one way the program writes a file the user named (`media get -o`,
// `media text -o`, `emoji export --file`): the file is replaced whole or left
// as it was, whatever stops the run.
//
// - A regular file, or a new one, is written under a temporary name beside
//   it (".NAME.<16 hex digits>.part"), flushed to disk and renamed over it.
//   The new file keeps the old one's permission bits but not a set-user or
//   set-group id (a write into the file would have cleared them too); it
//   belongs to whoever ran the command, and hard links to the old file keep
//   the old content. A symbolic link stays and the file it leads to is
//   replaced.
// - A file we may write in a directory we may not add to cannot be replaced
//   by another: the content is held until complete, then the room for it is
//   taken on disk before the first old byte is overwritten, and no signal
//   stops the overwrite half-way. Mode, owner and links are the file's own.
// - A pipe, a device or any other file that is not a regular one gets the
//   content once it is complete, waiting at most the time-out for a reader to
//   open it and, each time, for it to take more.
//
// Failures are the system's text ("File too large (os error 27)"), for the
// caller to put in its own message.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "cli/parser.h"
#include "client/media_sink.h"

namespace korvel::cli {

// How long a write may wait for a reader: KORVEL_TIMEOUT_SECS, as the relay
// client reads it, 30 seconds by default.
std::chrono::seconds output_wait(const EnvLookup& env);

// The system calls that can run out of room, replaceable by a test.
struct FileCalls {
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*allocate)(int fd, off_t offset, off_t length);  // posix_fallocate's contract
};
FileCalls system_file_calls();

class OutputFile {
  public:
    // Nothing is opened or created before the first write or the commit.
    OutputFile(std::string path, std::chrono::seconds wait, FileCalls calls = system_file_calls());
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless commit() renamed it.
    ~OutputFile();

    // Appends to the content. False once anything failed: failure() says why.
    bool write(std::string_view bytes);
    // Drops what was written so far.
    bool restart();
    // The content is complete: it becomes the file's.
    std::expected<void, std::string> commit();

    const std::string& failure() const { return failure_; }

  private:
    enum class Mode { Undecided, Replace, InPlace, Stream };
    bool decide();
    bool fail(int error);
    bool fail_with(std::string reason);
    bool overwrite_in_place(std::string_view content);
    bool send_to_reader(std::string_view content);
    bool write_all(int fd, std::string_view bytes);

    std::string path_;    // as the user gave it
    std::string target_;  // the file that takes the content: links followed
    std::string temporary_;
    std::chrono::seconds wait_;
    FileCalls calls_;
    Mode mode_ = Mode::Undecided;
    bool fifo_ = false;
    int fd_ = -1;
    MemorySink held_;  // InPlace and Stream: the content until it is complete
    std::string failure_;
};

// The whole content at once.
std::expected<void, std::string> write_output_file(const std::string& path,
                                                   std::string_view content,
                                                   std::chrono::seconds wait);

}  // namespace korvel::cli
