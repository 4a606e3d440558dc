#include "cli/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "cli/signal_cleanup.h"
#include "client/client.h"
#include "client/env.h"
#include "nostr/hex.h"
#include "nostr/random.h"

namespace korvel::cli {

namespace {

// Names taken by someone else are passed over this many times.
constexpr int kNameAttempts = 16;
// What of FILE's name the temporary name keeps, so that its additions never
// make it too long for the file system.
constexpr std::size_t kMaxKeptNameBytes = 200;
// Links followed before giving up, as the kernel does.
constexpr int kMaxLinks = 40;
// How often a pipe nobody reads yet is tried again.
constexpr auto kReaderPoll = std::chrono::milliseconds(20);

ssize_t system_write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}
int system_allocate(int fd, off_t offset, off_t length) {
    return ::posix_fallocate(fd, offset, length);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A hidden name beside the target: ".NAME.<16 hex digits>.part".
std::string temporary_name(const std::string& target) {
    const std::string directory = directory_of(target);
    const std::string name = target.substr(directory.size());
    return directory + "." + name.substr(0, kMaxKeptNameBytes) + "." +
           nostr::to_hex(nostr::random_bytes(8)) + ".part";
}

// The name the content is to take: symbolic links followed to the file they
// lead to, or to the name a dangling one would create.
std::expected<std::string, int> follow_links(std::string path) {
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) return path;
            return std::unexpected(errno);
        }
        if (!S_ISLNK(info.st_mode)) return path;
        std::string link(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 256, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0) return std::unexpected(errno);
        link.resize(static_cast<std::size_t>(length));
        path = link.starts_with('/') ? link : directory_of(path) + link;
    }
    return std::unexpected(ELOOP);
}

// Why a pipe or device was given up: nobody opened it, or nobody took more.
std::string no_reader(std::chrono::seconds wait) {
    const auto seconds = wait.count();
    return "timed out after " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
           " waiting for a reader";
}

int milliseconds_of(std::chrono::seconds wait) {
    constexpr std::int64_t kMaxSeconds = 2'000'000;  // poll() takes an int of milliseconds
    return static_cast<int>(std::min<std::int64_t>(wait.count(), kMaxSeconds) * 1000);
}

}  // namespace

std::chrono::seconds output_wait(const EnvLookup& env) {
    std::uint64_t seconds = 0;
    if (auto value = env("KORVEL_TIMEOUT_SECS")) seconds = parse_duration_secs(*value);
    return saturating_seconds(seconds == 0 ? DEFAULT_TIMEOUT_SECS : seconds);
}

FileCalls system_file_calls() {
    return FileCalls{&system_write, &system_allocate};
}

OutputFile::OutputFile(std::string path, std::chrono::seconds wait, FileCalls calls)
    : path_(std::move(path)), wait_(wait), calls_(calls) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forget_on_signal();
    }
}

bool OutputFile::fail(int error) {
    return fail_with(os_error_text(error != 0 ? error : ENOMEM));
}

bool OutputFile::fail_with(std::string reason) {
    if (failure_.empty()) failure_ = std::move(reason);
    return false;
}

bool OutputFile::decide() {
    mode_ = Mode::Replace;
    struct stat info {};
    bool exists = ::stat(path_.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) return fail(errno);
    if (exists && S_ISDIR(info.st_mode)) return fail(EISDIR);
    if (exists && !S_ISREG(info.st_mode)) {
        // Opened by the name as given: a link such as /dev/stdout leads to
        // a pipe no path names.
        mode_ = Mode::Stream;
        fifo_ = S_ISFIFO(info.st_mode);
        target_ = path_;
        return true;
    }
    // Without a file, a name ending in "/" could only be a directory.
    if (!exists && (path_.empty() || path_.back() == '/'))
        return fail(path_.empty() ? ENOENT : EISDIR);
    auto target = follow_links(path_);
    if (!target) return fail(target.error());
    target_ = std::move(*target);
    // A file we may not write is not replaced behind its back.
    if (exists && ::access(target_.c_str(), W_OK) != 0) return fail(errno);

    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
        temporary_ = temporary_name(target_);
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int error = errno;
        temporary_.clear();
        // A file we may write in a directory we may not add to.
        if (exists && (error == EACCES || error == EPERM)) {
            mode_ = Mode::InPlace;
            return true;
        }
        return fail(error);
    }
    remove_on_signal(temporary_);
    // Its permissions, but not a set-user or set-group id.
    if (exists && ::fchmod(fd_, info.st_mode & 0777) != 0) return fail(errno);
    return true;
}

bool OutputFile::write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = calls_.write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // Only a pipe or a device opened without blocking says so.
                pollfd ready{fd, POLLOUT, 0};
                const int polled = ::poll(&ready, 1, milliseconds_of(wait_));
                if (polled < 0 && errno != EINTR) return fail(errno);
                if (polled == 0) return fail_with(no_reader(wait_));
                continue;
            }
            return fail(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool OutputFile::write(std::string_view bytes) {
    if (!failure_.empty()) return false;
    if (mode_ == Mode::Undecided && !decide()) return false;
    if (mode_ != Mode::Replace) {
        if (held_.take(bytes)) return true;
        return fail(held_.error());
    }
    return write_all(fd_, bytes);
}

bool OutputFile::restart() {
    if (!failure_.empty()) return false;
    if (mode_ == Mode::InPlace || mode_ == Mode::Stream) {
        if (held_.restart()) return true;
        return fail(held_.error());
    }
    if (fd_ >= 0 && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)) {
        return fail(errno);
    }
    return true;
}

std::expected<void, std::string> OutputFile::commit() {
    if (failure_.empty() && mode_ == Mode::Undecided) decide();
    if (!failure_.empty()) return std::unexpected(failure_);
    if (mode_ == Mode::Replace) {
        const int fd = fd_;
        fd_ = -1;
        // The content is on disk before the old file is given up; a write
        // the file system held back can still fail at the close.
        const bool kept = ::fsync(fd) == 0;
        const int error = errno;
        if (::close(fd) != 0 || !kept) {
            fail(kept ? errno : error);
            return std::unexpected(failure_);
        }
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            fail(errno);
            return std::unexpected(failure_);
        }
        forget_on_signal();
        temporary_.clear();
        return {};
    }
    auto content = held_.bytes();
    if (!content) {
        fail(held_.error());
        return std::unexpected(failure_);
    }
    const bool done =
        mode_ == Mode::InPlace ? overwrite_in_place(*content) : send_to_reader(*content);
    if (!done) return std::unexpected(failure_);
    return {};
}

bool OutputFile::overwrite_in_place(std::string_view content) {
    // Read access only serves the emulation of posix_fallocate on file
    // systems without an allocation call of their own.
    int fd = ::open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == EACCES) fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat before {};
    if (::fstat(fd, &before) != 0) return fail(errno);
    const auto size = static_cast<off_t>(content.size());
    // Every block the content needs is taken before the first old byte is
    // overwritten: a full disk or a file-size limit refuses here, with the
    // file as it was (were it lengthened on the way, it is cut back).
    if (size > 0) {
        const int refused = calls_.allocate(fd, 0, size);
        if (refused != 0 && refused != EOPNOTSUPP) {
            struct stat after {};
            if (::fstat(fd, &after) == 0 && after.st_size != before.st_size)
                (void)!::ftruncate(fd, before.st_size);
            return fail(refused);
        }
    }
    SignalsHeld whole;
    if (!write_all(fd, content)) return false;
    if (size < before.st_size && ::ftruncate(fd, size) != 0) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    return true;
}

bool OutputFile::send_to_reader(std::string_view content) {
    // Opening a pipe for writing waits for a reader; without blocking it
    // fails until there is one, so it is tried again until the time-out.
    const auto deadline = std::chrono::steady_clock::now() + wait_;
    int fd = -1;
    while (fd < 0) {
        fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        if (errno != ENXIO || !fifo_) return fail(errno);
        if (std::chrono::steady_clock::now() >= deadline) return fail_with(no_reader(wait_));
        std::this_thread::sleep_for(kReaderPoll);
    }
    const bool sent = write_all(fd, content);
    if (::close(fd) != 0 && sent) return fail(errno);
    return sent;
}

std::expected<void, std::string> write_output_file(const std::string& path,
                                                   std::string_view content,
                                                   std::chrono::seconds wait) {
    OutputFile file(path, wait);
    if (!file.write(content)) return std::unexpected(file.failure());
    return file.commit();
}

}  // namespace korvel::cli
