// Access to the files of a pack directory: the pack's error type, paths from
// the manifest kept inside the pack, files known by their identity whatever
// name reached them, and reads that never take in more than a bounded number
// of bytes, per file and per pack, or wait on a FIFO.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "persona/pack_budget.h"

namespace korvel::persona {

struct PackError {
    enum class Kind {
        ManifestNotFound,
        Io,
        ManifestParse,
        PersonaNotFound,
        InvalidFile,
        PathTraversal,
        PathEscape,
        McpParse,
    };
    Kind kind;
    std::string path;    // the path concerned, as text (empty for ManifestParse)
    std::string detail;  // the OS error, reader error or message carried

    std::string message() const;
};

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// `relative` (a path from the manifest) joined to `root` (canonical). A
// leading "/" or any ".." component is PathTraversal; a path that does not
// exist comes back joined, unchanged; one that exists comes back canonical
// and must lie inside root (PathEscape otherwise).
std::expected<std::filesystem::path, PackError> safe_resolve(const std::filesystem::path& root,
                                                             std::string_view relative);

// The canonical form of `path`, which exists, when it lies inside `root`
// (canonical), compared component by component; PathEscape otherwise.
std::expected<std::filesystem::path, PackError> confine(const std::filesystem::path& root,
                                                        const std::filesystem::path& path);

// True when the status of `path` (links followed) can be queried.
bool status_exists(const std::filesystem::path& path);
// True when `path` (links followed) is a directory.
bool directory_exists(const std::filesystem::path& path);

// InvalidFile "pack exceeds N bytes in all", naming the pack directory.
PackError pack_too_large(const std::filesystem::path& pack);
bool is_pack_too_large(const PackError& error);

// Who a file is, by whatever name or link it was reached.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// One file of a pack, opened for reading but not yet read.
class PackFile {
  public:
    // InvalidFile for a status that cannot be read ("cannot stat file: ..."),
    // a size beyond kMaxPackFileBytes ("file too large: N bytes (max
    // 1310920)") or something that is neither a regular file nor a directory
    // ("not a regular file"), each found before the file is opened and the
    // type checked again on what was opened; Io for a failed open.
    static std::expected<PackFile, PackError> open(const std::filesystem::path& path);

    PackFile(PackFile&& other) noexcept;
    PackFile& operator=(PackFile&&) = delete;
    ~PackFile();

    FileIdentity identity() const { return identity_; }

    // The whole content as UTF-8 text, reading at most kMaxPackFileBytes + 1
    // bytes, counted against `budget` before it is read (a pack past its
    // ceiling is named by the budget). Io for a failed read
    // (a directory included) or content that is not UTF-8.
    std::expected<std::string, PackError> read(PackBudget& budget);

  private:
    PackFile(std::filesystem::path path, int fd, FileIdentity identity, std::size_t size);

    std::filesystem::path path_;
    int fd_ = -1;
    FileIdentity identity_;
    std::size_t size_ = 0;  // as the status gave it
};

// Opens and reads one file (PackFile), counted against `budget`.
std::expected<std::string, PackError> read_bounded_file(const std::filesystem::path& path,
                                                        PackBudget& budget);
// The same under a budget of its own.
std::expected<std::string, PackError> read_bounded_file(const std::filesystem::path& path);

}  // namespace korvel::persona
