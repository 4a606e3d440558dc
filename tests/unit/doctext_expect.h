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

// What a long text is checked by: how it begins, its length in bytes and
// whether it was cut; or an error.
struct Outline {
    std::string starts;
    std::size_t size = 0;
    bool truncated = false;
    std::optional<korvel::doctext::ExtractError> error = std::nullopt;
};

inline void expect_outline(const korvel::doctext::Extracted<korvel::doctext::ExtractedText>& got,
                           const Outline& want, std::string_view name) {
    if (want.error) {
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), *want.error) << name;
        return;
    }
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    EXPECT_TRUE(got->text.starts_with(want.starts)) << name << ": " << got->text.substr(0, 60);
    EXPECT_EQ(got->text.size(), want.size) << name;
    EXPECT_EQ(got->truncated, want.truncated) << name;
}

// `piece` repeated to at least `bytes`: a part of megabytes that deflates
// to a few kilobytes.
inline std::string repeated_to(std::string_view piece, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    return text;
}

// The heap tests of parts read as they inflate: parts of 6 MiB read at the
// default cap, under a megabyte and twice the cap (the line being gathered
// and the output each take up to the cap).
struct InflatingParts {
    static constexpr std::size_t kPartBytes = 6 << 20;
    static constexpr std::size_t kCap = 200000;
    static constexpr std::size_t kHeap = (1 << 20) + 2 * kCap;
    static std::string repeat(std::string_view piece) { return repeated_to(piece, kPartBytes); }
};

}  // namespace doctext_fixture
