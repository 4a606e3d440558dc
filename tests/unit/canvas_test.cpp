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

}  // namespace
