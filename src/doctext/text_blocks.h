// Text held in blocks of one size, for the lines and tables a document
// reader gathers before writing them. A string grown by doubling holds, for
// a moment, three times its text and keeps up to twice it; blocks grow
// without copying what they hold, so a line of megabytes costs its size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::doctext {

class TextBlocks {
  public:
    static constexpr std::size_t kBlock = 64 * 1024;

    void append(std::string_view text);
    std::size_t size() const { return size_; }
    char at(std::size_t offset) const { return blocks_[offset / kBlock][offset % kBlock]; }
    // Keeps the first `size` bytes and lets the blocks past them go.
    void truncate(std::size_t size);
    // Drops the bytes from `from` to `to`, moving those that follow down.
    void erase(std::size_t from, std::size_t to);

    // Calls `piece(view)` for each stretch of [from, to) that lies in one
    // block, in order; false as soon as a call answers false.
    template <typename Piece>
    bool for_each(std::size_t from, std::size_t to, Piece&& piece) const {
        while (from < to) {
            const std::string& block = blocks_[from / kBlock];
            const std::size_t at = from % kBlock;
            const std::size_t take = std::min(to - from, block.size() - at);
            if (!piece(std::string_view(block).substr(at, take))) return false;
            from += take;
        }
        return true;
    }

    // `for_each` over [from, to), then `truncate(from)`; each whole block
    // is let go as soon as it has been handed over, so a long tail written
    // elsewhere is never held twice.
    template <typename Piece>
    bool take_tail(std::size_t from, std::size_t to, Piece&& piece) {
        bool whole = true;
        for (std::size_t at = from; at < to;) {
            std::string& block = blocks_[at / kBlock];
            const std::size_t offset = at % kBlock;
            const std::size_t take = std::min(to - at, block.size() - offset);
            if (!piece(std::string_view(block).substr(offset, take))) {
                whole = false;
                break;
            }
            if (offset == 0 && take == kBlock) let_go(block);
            at += take;
        }
        truncate(from);
        return whole;
    }

  private:
    void let_go(std::string& block);

    std::vector<std::string> blocks_;  // all full but the last
    std::size_t size_ = 0;
};

}  // namespace korvel::doctext
