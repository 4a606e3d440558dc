// The one ceiling of a pack: the bytes read from its files and the bytes of
// what loading and validation build from them, counted together. A value
// many records share (pack-wide data, what YAML aliases repeat) is counted
// once, as it is held once; a copy (a persona reached again through a hard
// link, a name in every finding) is counted each time, so repeats cannot
// multiply a small pack.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "persona/persona.h"
#include "persona/shared.h"

namespace korvel::persona {

// The largest persona, instructions, MCP, manifest or skill file read: the
// frontmatter and body bounds of a persona file plus 200.
inline constexpr std::size_t kMaxPackFileBytes = kMaxFrontmatterBytes + kMaxBodyBytes + 200;

// Thirty-two files of the largest size, read or held as copies.
inline constexpr std::size_t kMaxPackBytes = 32 * kMaxPackFileBytes;

// What one pack has used of kMaxPackBytes.
class PackBudget {
  public:
    // `pack` is the pack directory, which the error of a pack past its
    // ceiling names.
    explicit PackBudget(std::filesystem::path pack = {}) : pack_(std::move(pack)) {}
    const std::filesystem::path& pack() const { return pack_; }

    // Counts `bytes` more; false, counting nothing, when that passes the ceiling.
    bool charge(std::size_t bytes);
    std::size_t used() const { return used_; }

  private:
    std::filesystem::path pack_;
    std::size_t used_ = 0;
};

// "pack exceeds 41949440 bytes in all"
std::string pack_too_large_text();

// The bytes a copy holds, its objects counted with their text.
std::size_t held_bytes(const std::string& text);
std::size_t held_bytes(const std::optional<std::string>& text);
std::size_t held_bytes(const std::vector<std::string>& texts);
std::size_t held_bytes(const nlohmann::json& value);
std::size_t held_bytes(const std::map<std::string, std::string>& map);
std::size_t held_bytes(const McpServerConfig& server, Counted& counted);

// A shared value's bytes the first time it is met, else only its handle's.
template <class T>
std::size_t held_bytes(const Shared<T>& value, Counted& counted) {
    return sizeof value + (counted.first(value) ? held_bytes(*value) : 0);
}

}  // namespace korvel::persona
