// The list of printed event texts: every text comes back as added, across
// block boundaries, for texts longer than a block, and after a move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/event_texts.h"

namespace {

TEST(EventTexts, KeepEveryTextAsAddedAcrossBlocks) {
    std::vector<std::string> added;
    // Sizes that end a block exactly, overrun it, and outgrow it.
    const std::size_t block = std::size_t{1} << 20;
    const std::size_t sizes[] = {0, 1, block - 1, 1, 0, 3 * block, 7, block, 0, 5};
    korvel::EventTexts texts;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        added.push_back(std::string(sizes[i], static_cast<char>('a' + i)));
        texts.add(i, added.back());
    }
    for (int i = 0; i < 3000; ++i) {  // many short ones, several blocks' worth
        added.push_back(std::string(700 + i % 13, static_cast<char>('0' + i % 10)));
        texts.add(100 + i, added.back());
    }
    const korvel::EventTexts moved = std::move(texts);
    ASSERT_EQ(moved.size(), added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(moved.entries()[i].text, added[i]) << i;
        EXPECT_EQ(moved.entries()[i].created_at,
                  i < std::size(sizes) ? i : 100 + i - std::size(sizes));
    }
}

}  // namespace
