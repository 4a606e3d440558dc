// Checks a document reader's result in the document-text tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "doctext/result.h"

namespace doctext_fixture {

// What a reader should give: its text, truncation flag and unit count (none:
// not checked), or an error.
struct Expected {
    std::string text;
    std::optional<korvel::doctext::ExtractError> error = std::nullopt;
    bool truncated = false;
    std::optional<std::size_t> units = 1;
};

inline void expect_extracted(const korvel::doctext::Extracted<korvel::doctext::ExtractedText>& got,
                             const Expected& want, std::string_view engine, std::string_view name) {
    if (want.error) {
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), *want.error) << name;
        return;
    }
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    EXPECT_EQ(got->text, want.text) << name;
    EXPECT_EQ(got->truncated, want.truncated) << name;
    EXPECT_EQ(got->engine, engine) << name;
    if (want.units) {
        EXPECT_EQ(got->unit_count, *want.units) << name;
    }
}

}  // namespace doctext_fixture
