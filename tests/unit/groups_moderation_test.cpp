/*
 * Checks how a moderation expiry is worked out and how the request paths for reports and audit are
 * put together. The tests call plain functions and compare what they return, and no request is
 * sent. Apart from one test that reads the system clock, the current time is passed in, so the
 * results are fixed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "cli/commands/moderation.h"

namespace {

namespace moderation = korvel::cli::moderation;
using Expiry = std::optional<std::uint64_t>;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A given duration beats a given time, even when it is 0: the second case yields now and not 5.
TEST(ModerationExpiry, DurationFromNowWinsAndHoldsAtTheLargestTimeInsteadOfWrapping) {
    struct Case {
        Expiry in;
        Expiry at;
        std::uint64_t now;
        Expiry expected;
    };
    // With now at 1'700'000'000, a duration of kMax - 1'699'999'999 would add up to kMax + 1 and
    // wrap to 0, so the result is held at kMax.
    const Case cases[] = {
        {3600, std::nullopt, 1'700'000'000, 1'700'003'600},
        {0, 5, 1'700'000'000, 1'700'000'000},
        {std::nullopt, 1'783'500'000, 1'700'000'000, 1'783'500'000},
        {std::nullopt, 5, 1'700'000'000, 5},  // in the past, unchanged
        {std::nullopt, std::nullopt, 1'700'000'000, std::nullopt},
        {kMax - 1'700'000'000, std::nullopt, 1'700'000'000, kMax},  // exactly fits
        {kMax - 1'699'999'999, std::nullopt, 1'700'000'000, kMax},  // one past
        {kMax, std::nullopt, 1'700'000'000, kMax},
        {kMax, 7, 0, kMax},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moderation::resolve_expiry(c.in, c.at, c.now), c.expected)
            << c.in.value_or(0) << " " << c.at.value_or(0) << " " << c.now;
    }
}

// The lower bound is a past time plus the 60 seconds, so it holds under any correctly set clock.
TEST(ModerationExpiry, SystemClockVersionCountsFromNow) {
    auto expiry = moderation::resolve_expiry(60, std::nullopt);
    ASSERT_TRUE(expiry);
    EXPECT_GT(*expiry, 1'700'000'060u);
    EXPECT_LT(*expiry, kMax);
}

// Letters, digits and "-._~" stay, and other bytes are percent-encoded one by one, so
// "open&limit=1" cannot add a second limit. An empty status is still sent, while an absent one is
// left out.
TEST(ModerationPaths, StatusIsOneEncodedQueryComponentAndLimitIsDecimal) {
    struct Case {
        std::optional<std::string> status;
        std::uint64_t limit;
        const char* path;
    };
    const Case cases[] = {
        {std::nullopt, 50, "/moderation/reports?limit=50"},
        {"open", 20, "/moderation/reports?limit=20&status=open"},
        {"a-b.c_d~e", 0, "/moderation/reports?limit=0&status=a-b.c_d~e"},
        {"open&limit=1", 50, "/moderation/reports?limit=50&status=open%26limit%3D1"},
        {"x y+z#f/../?", 50, "/moderation/reports?limit=50&status=x%20y%2Bz%23f%2F..%2F%3F"},
        {"\xC3\xA9\r\n%", 50, "/moderation/reports?limit=50&status=%C3%A9%0D%0A%25"},
        {"", kMax, "/moderation/reports?limit=18446744073709551615&status="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moderation::reports_path(moderation::ReportsOptions{c.status, c.limit}), c.path);
    }
    EXPECT_EQ(moderation::audit_path(moderation::AuditOptions{50}), "/moderation/audit?limit=50");
    EXPECT_EQ(moderation::audit_path(moderation::AuditOptions{0}), "/moderation/audit?limit=0");
}

}  // namespace
