// Access to the files of a pack directory: the pack's error type, paths from
// the manifest kept inside the pack, and reads that never take in more than
// a bounded number of bytes or wait on a FIFO.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::persona {

// The largest persona, instructions, MCP, manifest or skill file read: the
// frontmatter and body bounds of a persona file plus 200.
inline constexpr std::size_t kMaxPackFileBytes = 1310920;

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

// The whole content of a regular file as UTF-8 text, reading at most
// kMaxPackFileBytes + 1 bytes. InvalidFile for a status that cannot be read
// ("cannot stat file: ..."), a size beyond the bound ("file too large: N
// bytes (max 1310920)") or something that is neither a regular file nor a
// directory ("not a regular file"); Io for a failed open or read (a
// directory included) or content that is not UTF-8.
std::expected<std::string, PackError> read_bounded_file(const std::filesystem::path& path);

}  // namespace korvel::persona
