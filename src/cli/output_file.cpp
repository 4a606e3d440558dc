#include "cli/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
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
int system_reserve(int fd, off_t offset, off_t length) {
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) == 0 ? 0 : errno;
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

std::optional<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a directory is the program's own list of open descriptors:
// /proc/self/fd or a thread's /proc/self/task/TID/fd, however named. Without
// /proc, the names that would lead there.
bool is_own_descriptor_directory(const std::string& directory) {
    const auto self = real_path("/proc/self");
    const auto resolved = real_path(directory);
    if (self && resolved) {
        std::string_view rest = *resolved;
        if (!rest.starts_with(*self + "/")) return false;
        rest.remove_prefix(self->size() + 1);
        if (rest == "fd") return true;
        if (!rest.starts_with("task/") || !rest.ends_with("/fd")) return false;
        return all_digits(rest.substr(5, rest.size() - 8));
    }
    std::string_view text = directory;
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    return text == "/dev/fd" || text == "/proc/self/fd" || text == "/proc/thread-self/fd";
}

// The descriptor a path names as a number in that directory.
std::optional<int> descriptor_named(const std::string& path) {
    const std::string directory = directory_of(path);
    const std::string_view name = std::string_view(path).substr(directory.size());
    constexpr std::size_t kMaxDigits = 9;  // below INT_MAX
    if (!all_digits(name) || name.size() > kMaxDigits) return std::nullopt;
    if (!is_own_descriptor_directory(directory)) return std::nullopt;
    return std::stoi(std::string(name));
}

// Where the content is to go: a descriptor of ours the path names, or the
// name the file takes, symbolic links followed to the file they lead to, or
// to the name a dangling one would create.
struct Destination {
    std::string path;
    std::optional<int> descriptor;
};

std::expected<Destination, int> follow_links(std::string path) {
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        // Checked before the link is read: a descriptor's name in /proc is a
        // link to what it has open, which a new open would not share.
        if (auto descriptor = descriptor_named(path)) return Destination{{}, descriptor};
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) return Destination{path, {}};
            return std::unexpected(errno);
        }
        if (!S_ISLNK(info.st_mode)) return Destination{path, {}};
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
    return FileCalls{&system_write, &system_reserve};
}

OutputFile::OutputFile(std::string path, std::chrono::seconds wait, FileCalls calls)
    : path_(std::move(path)), wait_(wait), calls_(calls) {}

OutputFile::~OutputFile() {
    drop_temporary();
}

void OutputFile::drop_temporary() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    forget_on_signal();
    temporary_.clear();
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
    auto destination = follow_links(path_);
    if (!destination) return fail(destination.error());
    if (destination->descriptor) {
        // Only a descriptor the program was given: every one it opens
        // itself is closed on exec, and none of those is the user's to name.
        const int flags = ::fcntl(*destination->descriptor, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC) != 0) return fail(EBADF);
        mode_ = Mode::Descriptor;
        descriptor_ = *destination->descriptor;
        return true;
    }
    struct stat info {};
    bool exists = ::stat(path_.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) return fail(errno);
    if (exists && S_ISDIR(info.st_mode)) return fail(EISDIR);
    if (exists && !S_ISREG(info.st_mode)) {
        // Opened by the name as given: it leads to the pipe or device.
        mode_ = Mode::Stream;
        fifo_ = S_ISFIFO(info.st_mode);
        target_ = path_;
        return true;
    }
    // Without a file, a name ending in "/" could only be a directory.
    if (!exists && (path_.empty() || path_.back() == '/'))
        return fail(path_.empty() ? ENOENT : EISDIR);
    target_ = std::move(destination->path);
    // A file we may not write is not replaced behind its back.
    if (exists && ::access(target_.c_str(), W_OK) != 0) return fail(errno);
    // Another file in its place would leave its other names the old content.
    if (exists && info.st_nlink > 1) {
        mode_ = Mode::InPlace;
        return true;
    }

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
    return !exists || keep_owner_and_mode(info);
}

bool OutputFile::keep_owner_and_mode(const struct stat& old) {
    struct stat made {};
    if (::fstat(fd_, &made) != 0) return fail(errno);
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
        // Only root gives a file away: the old one takes the content itself.
        drop_temporary();
        mode_ = Mode::InPlace;
        return true;
    }
    // Its permissions, but not a set-user or set-group id.
    if (::fchmod(fd_, old.st_mode & 0777) != 0) return fail(errno);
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
    if (mode_ != Mode::Replace) {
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
    bool done = false;
    switch (mode_) {
        case Mode::InPlace:
            done = overwrite_in_place(*content);
            break;
        case Mode::Descriptor:
            done = write_through_descriptor(*content);
            break;
        default:
            done = send_to_reader(*content);
            break;
    }
    if (!done) return std::unexpected(failure_);
    return {};
}

bool OutputFile::secure_room(int fd, off_t offset, std::size_t size) {
    if (size == 0) return true;
    // Every block the content needs is taken before its first byte is
    // written: a full disk, a quota or the file-size limit refuses here,
    // with the file as it was. Its size stays, so a descriptor that appends
    // still appends at the end.
    const auto end = static_cast<std::uint64_t>(offset) + size;
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        end > limit.rlim_cur)
        return fail(EFBIG);
    const int refused = calls_.reserve(fd, offset, static_cast<off_t>(size));
    // A file system that cannot reserve is written all the same.
    if (refused != 0 && refused != EOPNOTSUPP) return fail(refused);
    return true;
}

bool OutputFile::overwrite_in_place(std::string_view content) {
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat before {};
    if (::fstat(fd, &before) != 0) return fail(errno);
    if (!secure_room(fd, 0, content.size())) return false;
    // As a replacing file would not, and a write by anyone but root does
    // itself: the file keeps no set-user or set-group id.
    if ((before.st_mode & (S_ISUID | S_ISGID)) != 0) (void)::fchmod(fd, before.st_mode & 0777);
    SignalsHeld whole;
    if (!write_all(fd, content)) return false;
    const auto size = static_cast<off_t>(content.size());
    if (size < before.st_size && ::ftruncate(fd, size) != 0) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    return true;
}

bool OutputFile::write_through_descriptor(std::string_view content) {
    const int fd = descriptor_;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(errno);
    // A pipe, a terminal or a device takes the content as it comes.
    if (!S_ISREG(info.st_mode)) return write_all(fd, content);
    // A file takes it where the descriptor stands, or at its end.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return fail(errno);
    const off_t offset = (flags & O_APPEND) != 0 ? info.st_size : ::lseek(fd, 0, SEEK_CUR);
    if (offset < 0) return fail(errno);
    if (!secure_room(fd, offset, content.size())) return false;
    SignalsHeld whole;
    return write_all(fd, content);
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
