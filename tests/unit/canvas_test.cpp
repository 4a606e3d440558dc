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

// An answer too large to read is an error, not a channel without a canvas.
TEST(CanvasText, AnAnswerPastTheBudgetIsAnError) {
    std::string empty_tags = "[{\"tags\":[";
    for (int i = 0; i < 200'000; ++i) empty_tags += "[],";
    empty_tags += "[]]}]";
    auto text = korvel::cli::canvas::canvas_text(empty_tags);
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().text().starts_with("relay answer too large: ")) << text.error().text();
}

}  // namespace
