// The status event's recipients and repository as patches, pr and issues
// assemble them from their options.
#include <gtest/gtest.h>

#include "cli/commands/git/git_events.h"

namespace korvel::cli::git {
namespace {

const std::string kOwner(64, 'a');
const std::string kOther(64, 'b');
const std::string kOwnerUpper(64, 'A');

// The owner goes first when there is one, then each recipient at its first appearance. With owner
// a and the list a, b, b the result is a, b.
TEST(GitStatus, RecipientsAreTheOwnerThenEachNewExactText) {
    struct Case {
        std::optional<std::string> owner;
        std::vector<std::string> to;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, {}, {}},
        {kOwner, {}, {kOwner}},
        {kOwner, {kOwner, kOther, kOther}, {kOwner, kOther}},
        {std::nullopt, {kOther, kOther}, {kOther}},
        // Letter case counts: the same key typed twice is two recipients.
        {kOwnerUpper, {kOwner, kOwnerUpper}, {kOwnerUpper, kOwner}},
        {std::nullopt, {kOther, kOwner, kOther}, {kOther, kOwner}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_recipients(c.owner, c.to), c.expected);
    }
}

// The checks run in a fixed order and the first failure is reported: first that owner and id come
// together, then the owner's key, then the recipients from left to right. In the third case both
// the owner "xyz" and the recipient "bad" are wrong, and the message names "xyz".
TEST(GitStatus, RepositoryPairAndRecipientsAreCheckedInTurn) {
    struct Case {
        StatusTarget target;
        std::string message;  // empty: accepted
    };
    // The fields of a target are, in order, the root event, the repository's owner and id, the euc
    // value and the extra recipients.
    const Case cases[] = {
        {{"r", kOwner, std::nullopt, std::nullopt, {}},
         "--repo-owner and --repo-id must be given together"},
        {{"r", std::nullopt, "repo", std::nullopt, {}},
         "--repo-owner and --repo-id must be given together"},
        {{"r", "xyz", "..", std::nullopt, {"bad"}}, "must be a 64-character hex string: xyz"},
        {{"r", std::nullopt, std::nullopt, std::nullopt, {kOther, "bad", "worse"}},
         "must be a 64-character hex string: bad"},
        {{"r", kOwner, "repo", "e", {kOther}}, ""},
    };
    for (const auto& c : cases) {
        auto meta = status_meta(c.target);
        if (c.message.empty()) {
            ASSERT_TRUE(meta.has_value());
            EXPECT_EQ(meta->root_event, "r");
            EXPECT_EQ(meta->euc, "e");
            ASSERT_TRUE(meta->repo.has_value());
            EXPECT_EQ(meta->repo->owner, kOwner);
            EXPECT_EQ(meta->repo->repo_id, "repo");
            // The target lists only kOther; the owner is put in front of it, by the same rule as
            // in the test above.
            EXPECT_EQ(meta->recipients, (std::vector<std::string>{kOwner, kOther}));
        } else {
            ASSERT_FALSE(meta.has_value()) << c.message;
            EXPECT_EQ(meta.error().message(), c.message);
        }
    }
}

}  // namespace
}  // namespace korvel::cli::git
