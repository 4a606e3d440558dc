#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// A response body kept in memory as it arrives. With its length known, its
// room is set aside once. Without, past a small start it goes into blocks,
// joined when the body is taken, each freed as soon as it is copied: the
// body never holds more than itself and one block. A string regrown by
// doubling holds its old and its new copy together, which for a body that
// reaches its ceiling is twice the ceiling.
class BodyBuffer {
  public:
    // Room for a body of this length.
    void reserve(std::size_t bytes);
    void append(std::string_view bytes);
    std::size_t size() const { return size_; }
    // The whole body; the buffer is left empty.
    std::string take();

  private:
    static constexpr std::size_t kSmallBytes = std::size_t{64} << 10;
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

    std::string text_;  // the body's start (all of it, when it fits its room)
    std::vector<std::string> blocks_;
    std::size_t size_ = 0;
};

}  // namespace korvel
