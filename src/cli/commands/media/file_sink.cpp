#include "cli/commands/media/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "nostr/hex.h"
#include "nostr/random.h"

namespace korvel::cli::media {

namespace {

// Names taken by someone else are passed over this many times.
constexpr int kNameAttempts = 16;
// What of FILE's name the temporary name keeps, so that its additions never
// make it too long for the file system.
constexpr std::size_t kMaxKeptNameBytes = 200;

// A hidden name beside the target: ".NAME.<16 hex digits>.part".
std::string temporary_name(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    return directory + "." + name.substr(0, kMaxKeptNameBytes) + "." +
           nostr::to_hex(nostr::random_bytes(8)) + ".part";
}

}  // namespace

std::expected<void, CliError> write_file(const std::string& path, std::string_view content) {
    auto failed = [&](int error) {
        return std::unexpected(
            CliError::other("could not write " + path + ": " + os_error_text(error)));
    };
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return failed(errno);
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) return failed(write_error);
    if (!closed) return failed(errno);
    return {};
}

FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool FileSink::fail(int error) {
    if (!failure_)
        failure_ = CliError::other("could not write " + path_ + ": " + os_error_text(error));
    return false;
}

bool FileSink::decide() {
    mode_ = Mode::InPlace;
    target_ = path_;
    // A name ending in "/" names a directory: opening it fails as it should.
    if (path_.empty() || path_.back() == '/') return true;
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // The link stays; the file it leads to is replaced.
        char* resolved = ::realpath(path_.c_str(), nullptr);
        if (resolved == nullptr) return true;
        target_ = resolved;
        std::free(resolved);
    }
    const bool exists = ::stat(target_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) return fail(EISDIR);
    if (exists && !S_ISREG(info.st_mode)) return true;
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
        if (exists && (error == EACCES || error == EPERM)) return true;
        return fail(error);
    }
    // The file that takes its place keeps its permissions, but, as a write
    // into it would, not a set-user or set-group id.
    if (exists) ::fchmod(fd_, info.st_mode & 0777);
    mode_ = Mode::Rename;
    return true;
}

bool FileSink::take(std::string_view bytes) {
    if (failure_) return false;
    if (mode_ == Mode::Undecided && !decide()) return false;
    if (mode_ == Mode::InPlace) {
        if (in_place_.take(bytes)) return true;
        failure_ = in_place_.failure();
        return false;
    }
    if (const int error = write_all(fd_, bytes); error != 0) return fail(error);
    return true;
}

bool FileSink::restart() {
    if (failure_) return false;
    if (mode_ == Mode::InPlace) return in_place_.restart();
    if (mode_ == Mode::Rename && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)) {
        return fail(errno);
    }
    return true;
}

CliError FileSink::failure() const {
    return failure_.value_or(CliError::other("could not write " + path_));
}

std::expected<void, CliError> FileSink::commit() {
    if (!failure_ && mode_ == Mode::Undecided) decide();
    if (failure_) return std::unexpected(*failure_);
    if (mode_ == Mode::InPlace) {
        auto bytes = in_place_.bytes();
        if (!bytes) return std::unexpected(bytes.error());
        return write_file(path_, *bytes);
    }
    const int fd = fd_;
    fd_ = -1;
    // A write the file system held back can still fail at the close.
    if (::close(fd) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail(errno);
        return std::unexpected(*failure_);
    }
    temporary_.clear();
    return {};
}

}  // namespace korvel::cli::media
