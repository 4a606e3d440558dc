// The canvas group: the text `canvas get` prints for a relay answer.
#include "cli/commands/canvas.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

TEST(CanvasText, FirstEventsTextContentOrNull) {
    EXPECT_EQ(korvel::cli::canvas::canvas_text(R"([{"content":"a\nb"},{"content":"c"}])"), "a\nb");
    EXPECT_EQ(korvel::cli::canvas::canvas_text(R"([{"content":["a"]},{"content":"c"}])"), "null");
    EXPECT_EQ(korvel::cli::canvas::canvas_text("[]"), "null");
    EXPECT_EQ(korvel::cli::canvas::canvas_text("nope"), "null");
}

// Only the first version's content is read: a huge tag list is no tree to
// refuse.
TEST(CanvasText, TheContentIsReadWithoutTheTags) {
    std::string empty_tags = "[{\"content\":\"doc\",\"tags\":[";
    for (int i = 0; i < 200'000; ++i) empty_tags += "[],";
    empty_tags += "[]]}]";
    EXPECT_EQ(korvel::cli::canvas::canvas_text(empty_tags), "doc");
}

}  // namespace
