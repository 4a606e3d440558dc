// The one ceiling of a pack: the bytes read from all its files and the bytes
// of every copy that loading, resolution and validation keep, counted
// together, so that repeats (a file listed again, pack-wide data handed to
// every persona, a name in every finding) cannot multiply a small pack.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "persona/persona.h"

namespace korvel::persona {

// The largest persona, instructions, MCP, manifest or skill file read: the
// frontmatter and body bounds of a persona file plus 200.
inline constexpr std::size_t kMaxPackFileBytes = kMaxFrontmatterBytes + kMaxBodyBytes + 200;

// Thirty-two files of the largest size, read or held as copies.
inline constexpr std::size_t kMaxPackBytes = 32 * kMaxPackFileBytes;

// What one pack has used of kMaxPackBytes.
class PackBudget {
  public:
    // Counts `bytes` more; false, counting nothing, when that passes the ceiling.
    bool charge(std::size_t bytes);
    std::size_t used() const { return used_; }

  private:
    std::size_t used_ = 0;
};

// "pack exceeds 41949440 bytes in all"
std::string pack_too_large_text();

// The bytes a copy holds, its objects counted with their text.
std::size_t held_bytes(const std::string& text);
std::size_t held_bytes(const std::optional<std::string>& text);
std::size_t held_bytes(const std::vector<std::string>& texts);
std::size_t held_bytes(const nlohmann::json& value);

}  // namespace korvel::persona
