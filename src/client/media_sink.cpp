/*
 * Keeps a download in an anonymous memory file, created on the first bytes and mapped for reading
 * once they are wanted. The first error sticks: take, restart and bytes refuse from then on, and
 * failure explains it.
 */
#include "client/media_sink.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace korvel {

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

MemorySink::~MemorySink() {
    unmap();
    if (fd_ >= 0) ::close(fd_);
}

void MemorySink::unmap() {
    if (mapped_ != nullptr) ::munmap(mapped_, size_);
    mapped_ = nullptr;
}

bool MemorySink::take(std::string_view bytes) {
    if (error_ != 0) return false;
    if (fd_ < 0) {
        fd_ = ::memfd_create("korvel-download", MFD_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return false;
        }
    }
    // Must come before size_ grows, because munmap needs the length that was mapped. Views handed
    // out earlier end here.
    unmap();
    error_ = write_all(fd_, bytes);
    if (error_ != 0) return false;
    size_ += bytes.size();
    return true;
}

bool MemorySink::restart() {
    if (error_ != 0) return false;
    unmap();
    // ftruncate leaves the file offset alone, so without the seek the next write would leave a gap
    // of zeros at the front.
    if (fd_ >= 0 && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)) {
        error_ = errno;
        return false;
    }
    size_ = 0;
    return true;
}

CliError MemorySink::failure() const {
    return CliError::other("could not keep the media download in memory: " +
                           os_error_text(error_ != 0 ? error_ : ENOMEM));
}

std::expected<std::string_view, CliError> MemorySink::bytes() {
    if (error_ != 0) return std::unexpected(failure());
    // mmap rejects a length of zero, and there may be no descriptor yet.
    if (size_ == 0) return std::string_view();
    if (mapped_ == nullptr) {
        // Mapped whole at once: reading it then takes no page faults.
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd_, 0);
        if (mapped == MAP_FAILED) {
            error_ = errno;
            return std::unexpected(failure());
        }
        mapped_ = mapped;
    }
    return std::string_view(static_cast<const char*>(mapped_), size_);
}

}  // namespace korvel
