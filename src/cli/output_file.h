// The one way the program writes a file the user named (`media get -o`,
// `media text -o`, `emoji export --file`): the file is replaced whole or left
// as it was, whatever stops the run, and stays the file it was.
//
// - A regular file, or a new one, is written under a temporary name beside
//   it (".NAME.<16 hex digits>.part"), flushed to disk and renamed over it.
//   The new file takes the old one's owner, group and permission bits, but
//   not a set-user or set-group id (a write into the file would have
//   cleared them too). A symbolic link stays and the file it leads to is
//   replaced.
// - A file that cannot be replaced by another of the same kind (its
//   directory takes no new name, its owner or group cannot be given to a new
//   file) or whose content other names share (hard links) is overwritten
//   where it stands: the content is held until complete, then the room for
//   it is taken on disk before the first old byte is overwritten, and no
//   signal stops the overwrite half-way.
// - A name of one of the descriptors the program was given (/dev/stdout,
//   /dev/fd/N, /proc/self/fd/N, or a link to one) is that descriptor: the
//   content, once complete, is written through it, where it stands or at
//   the end for one that appends, so that what shares it keeps its place
//   (`>> log`, `{ echo header; korvel ... -o /dev/fd/1; } > f`). Into a
//   file, the room is taken first, as above.
// - A pipe, a device or any other file that is not a regular one gets the
//   content once it is complete, waiting at most the time-out for a reader to
//   open it and, each time, for it to take more.
//
// Failures are the system's text ("File too large (os error 27)"), for the
// caller to put in its own message.
#pragma once

#include <sys/stat.h>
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
    // Takes the blocks of a range without changing the file's size
    // (fallocate with FALLOC_FL_KEEP_SIZE): 0, or the errno.
    int (*reserve)(int fd, off_t offset, off_t length);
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
    enum class Mode { Undecided, Replace, InPlace, Descriptor, Stream };
    bool decide();
    bool keep_owner_and_mode(const struct stat& old);
    void drop_temporary();
    bool fail(int error);
    bool fail_with(std::string reason);
    bool secure_room(int fd, off_t offset, std::size_t size);
    bool overwrite_in_place(std::string_view content);
    bool write_through_descriptor(std::string_view content);
    bool send_to_reader(std::string_view content);
    bool write_all(int fd, std::string_view bytes);

    std::string path_;    // as the user gave it
    std::string target_;  // the file that takes the content: links followed
    std::string temporary_;
    std::chrono::seconds wait_;
    FileCalls calls_;
    Mode mode_ = Mode::Undecided;
    bool fifo_ = false;
    int fd_ = -1;          // Replace: the temporary file
    int descriptor_ = -1;  // Descriptor: the one the path names
    MemorySink held_;      // all but Replace: the content until it is complete
    std::string failure_;
};

// The whole content at once.
std::expected<void, std::string> write_output_file(const std::string& path,
                                                   std::string_view content,
                                                   std::chrono::seconds wait);

}  // namespace korvel::cli
