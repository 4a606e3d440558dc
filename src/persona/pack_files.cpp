/*
 * Finds and reads the files of a pack within fixed bounds, and words the errors. A path is first
 * resolved and confined to the canonical root, then PackFile::open checks its type and size and
 * takes a descriptor, and read charges the budget and returns the text. Checks made on the path
 * are repeated on the open descriptor, because the file can change in between.
 */
#include "persona/pack_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "nostr/utf8.h"

namespace korvel::persona {

namespace {

namespace fs = std::filesystem;

std::string os_error(int code) {
    return std::generic_category().message(code);
}

std::unexpected<PackError> fail(PackError::Kind kind, const fs::path& path, std::string detail) {
    return std::unexpected(PackError{kind, path_text(path), std::move(detail)});
}

std::string too_large(std::size_t size) {
    return "file too large: " + std::to_string(size) + " bytes (max " +
           std::to_string(kMaxPackFileBytes) + ")";
}

}  // namespace

// The switch has no default case, which lets a compiler warn when a new kind is left out. The
// return after it serves a value outside the enumeration.
std::string PackError::message() const {
    switch (kind) {
        case Kind::ManifestNotFound:
            return "manifest not found at " + path;
        case Kind::Io:
            return "failed to read " + path + ": " + detail;
        case Kind::ManifestParse:
            return "failed to parse manifest: " + detail;
        case Kind::PersonaNotFound:
            return "persona file not found: " + path;
        case Kind::InvalidFile:
            return "invalid file " + path + ": " + detail;
        case Kind::PathTraversal:
            return "path traversal rejected: " + path;
        case Kind::PathEscape:
            return "path escapes pack root: " + path;
        case Kind::McpParse:
            return "failed to parse .mcp.json at " + path + ": " + detail;
    }
    return detail;
}

// File names on POSIX are plain bytes and need not be UTF-8, so this text is for messages and may
// not lead back to the file.
std::string path_text(const fs::path& path) {
    return nostr::lossy_utf8(path.native());
}

// stat follows links, so a dangling link counts as missing, as does a path that cannot be examined
// for lack of permission.
bool status_exists(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool directory_exists(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// `root` must be canonical already, and `path` must exist, or canonical fails with an Io error.
std::expected<fs::path, PackError> confine(const fs::path& root, const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) return fail(PackError::Kind::Io, path, error.message());
    // Compares whole components, not characters: for root /packs/a, the path /packs/ab/x differs
    // at the second name, though its text starts the same. The root itself passes.
    auto [root_end, _] =
        std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
    if (root_end != root.end()) return fail(PackError::Kind::PathEscape, canonical, "");
    return canonical;
}

std::expected<fs::path, PackError> safe_resolve(const fs::path& root, std::string_view relative) {
    // Joining an absolute path to the root would discard the root and yield the absolute path
    // alone.
    if (relative.starts_with('/')) {
        return std::unexpected(
            PackError{PackError::Kind::PathTraversal, std::string(relative), ""});
    }
    // Checks each component between slashes. "a/../b" is refused although it would stay inside the
    // root, while "a..b" passes because only a whole component equal to ".." counts. At the last
    // component `end` is the size, so `start` moves past it and the loop ends.
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (relative.substr(start, end - start) == "..") {
            return std::unexpected(
                PackError{PackError::Kind::PathTraversal, std::string(relative), ""});
        }
        start = end + 1;
    }
    fs::path joined = root / fs::path(std::string(relative));
    // A missing file is the caller's to report, with the joined path.
    if (!status_exists(joined)) return joined;
    // The scan above sees only the text; a link that leads out of the pack is caught here.
    return confine(root, joined);
}

PackError pack_too_large(const fs::path& path) {
    return PackError{PackError::Kind::InvalidFile, path_text(path), pack_too_large_text()};
}

// Recognises the error by its wording, so pack_too_large and this test must both take the text
// from pack_too_large_text.
bool is_pack_too_large(const PackError& error) {
    return error.kind == PackError::Kind::InvalidFile && error.detail == pack_too_large_text();
}

PackFile::PackFile(fs::path path, int fd, FileIdentity identity, std::size_t size)
    : path_(std::move(path)), fd_(fd), identity_(identity), size_(size) {}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
PackFile::PackFile(PackFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      identity_(other.identity_),
      size_(other.size_) {}

PackFile::~PackFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<PackFile, PackError> PackFile::open(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return fail(PackError::Kind::InvalidFile, path, "cannot stat file: " + os_error(errno));
    }
    // A device or FIFO is refused by its type, never opened.
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        return fail(PackError::Kind::InvalidFile, path, "not a regular file");
    }
    // A size equal to the bound passes. Directories skip this test, since their status size says
    // nothing about content.
    if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > kMaxPackFileBytes) {
        return fail(PackError::Kind::InvalidFile, path, too_large(status.st_size));
    }
    // O_NONBLOCK: a FIFO put in the file's place since the status was read
    // must not wait for a writer; what was opened is checked again.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(PackError::Kind::Io, path, os_error(errno));
    // Owns the descriptor from here on, so the early returns below close it.
    PackFile file(path, fd, {}, 0);
    if (::fstat(fd, &status) != 0) return fail(PackError::Kind::Io, path, os_error(errno));
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        return fail(PackError::Kind::InvalidFile, path, "not a regular file");
    }
    // Taken from the open descriptor, so the identity is that of the file read will use, even if
    // the path now names another.
    file.identity_ = FileIdentity{status.st_dev, status.st_ino};
    if (S_ISREG(status.st_mode)) {
        // Capped at one byte past the bound, the most read will ever take, so a file that has just
        // grown is not charged beyond that.
        file.size_ = std::min<std::uint64_t>(status.st_size, kMaxPackFileBytes + 1);
    }
    return file;
}

// Reads on from the descriptor's current position and does not rewind, so it is meant to be called
// once per open file.
std::expected<std::string, PackError> PackFile::read(PackBudget& budget) {
    // The known size is charged before any byte is read, so a file the pack has no room for fails
    // at once. One that shrinks meanwhile stays charged at this size.
    std::size_t charged = size_;
    if (!budget.charge(charged)) return std::unexpected(pack_too_large(budget.pack()));
    // One byte more than the bound tells a file that grew, or one whose
    // size the status does not give (/proc), from one that fits.
    std::string content;
    char chunk[65536];
    while (content.size() <= kMaxPackFileBytes) {
        // Keeps the content to at most one byte over the bound of 1310920: after twenty full
        // chunks, 1310720 bytes, it asks for 201 more.
        std::size_t want = std::min(sizeof chunk, kMaxPackFileBytes + 1 - content.size());
        ssize_t got = ::read(fd_, chunk, want);
        // A signal interrupted the call before it read anything; try again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(PackError::Kind::Io, path_, os_error(errno));
        if (got == 0) break;
        // A file that grew since its status was read is counted as it grows.
        std::size_t after = content.size() + static_cast<std::size_t>(got);
        if (after > charged) {
            if (!budget.charge(after - charged)) {
                return std::unexpected(pack_too_large(budget.pack()));
            }
            charged = after;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    // The size reported is what was read, one byte over the bound, and not the file's full length.
    if (content.size() > kMaxPackFileBytes) {
        return fail(PackError::Kind::InvalidFile, path_, too_large(content.size()));
    }
    if (!nostr::is_valid_utf8(content)) {
        return fail(PackError::Kind::Io, path_, "stream did not contain valid UTF-8");
    }
    return content;
}

std::expected<std::string, PackError> read_bounded_file(const fs::path& path, PackBudget& budget) {
    auto file = PackFile::open(path);
    if (!file) return std::unexpected(file.error());
    return file->read(budget);
}

// For a file read outside any pack's count: the fresh budget is thirty-two times the file bound,
// so only the file bound can stop it.
std::expected<std::string, PackError> read_bounded_file(const fs::path& path) {
    PackBudget budget(path);
    return read_bounded_file(path, budget);
}

}  // namespace korvel::persona
