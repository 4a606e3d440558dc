#include "doctext/text_blocks.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>

namespace korvel::doctext {

void TextBlocks::append(std::string_view text) {
    while (!text.empty()) {
        if (blocks_.empty() || blocks_.back().size() == kBlock) {
            blocks_.emplace_back();
            // The first block grows as a string does, so that a short line
            // costs what it holds; the others are taken whole at once.
            if (blocks_.size() > 1) blocks_.back().reserve(kBlock);
        }
        std::string& block = blocks_.back();
        const std::size_t take = std::min(kBlock - block.size(), text.size());
        block.append(text.substr(0, take));
        text.remove_prefix(take);
        size_ += take;
    }
}

// A block let go returns to the heap, which keeps its pages: a line of
// megabytes written out would stay resident twice, once in the output and
// once in free memory. So the heap hands its free pages back each time,
// which only lines longer than a block ever ask of it.
void TextBlocks::let_go(std::string& block) {
    std::string().swap(block);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void TextBlocks::truncate(std::size_t size) {
    if (size >= size_) return;
    // The first block stays, so that lines of a few bytes each do not take
    // and give back memory over and over.
    const std::size_t blocks = std::max<std::size_t>(1, (size + kBlock - 1) / kBlock);
    blocks_.resize(std::min(blocks, blocks_.size()));
    // A block let go by `take_tail` lies past `size`, or at its start.
    blocks_.back().resize(size - (blocks_.size() - 1) * kBlock);
    size_ = size;
}

void TextBlocks::erase(std::size_t from, std::size_t to) {
    if (from >= to) return;
    // Each byte moves to a lower offset than any not yet read, so copying
    // in order never overwrites what is still to be moved.
    std::size_t target = from;
    for_each(to, size_, [&](std::string_view piece) {
        while (!piece.empty()) {
            std::string& block = blocks_[target / kBlock];
            const std::size_t at = target % kBlock;
            const std::size_t take = std::min(kBlock - at, piece.size());
            std::memmove(block.data() + at, piece.data(), take);
            piece.remove_prefix(take);
            target += take;
        }
        return true;
    });
    truncate(target);
}

}  // namespace korvel::doctext
