/*
 * Checks how a template's personas and teams become the agents to add to a channel. resolve_roster
 * reads the teams, scans for agents and reads the archive through three callbacks, which FakeRelay
 * supplies while noting each call. finalize_roster_resolution, tested directly with ready lists,
 * sorts agents into members, archived exclusions and skipped personas. Two live agents for one
 * persona are an error, while an unreadable archive is just a warning.
 */
#include "cli/commands/channels/roster.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvel::cli::channels {
namespace {

const std::string kLive1(64, '1'), kLive2(64, '2'), kArchived(64, '9');

struct FakeRelay {
    std::map<std::string, std::vector<std::string>> teams;
    std::vector<ResolvedAgent> agents;
    // The outcome holds either a list of keys or an error; the default is a successful read that
    // finds nobody archived.
    ArchivedOutcome archived = std::vector<std::string>{};
    std::vector<std::string> calls;

    // The callbacks capture this, so the FakeRelay must outlive the RosterReads it returns.
    RosterReads reads() {
        // The callbacks are given by position: team lookup, agent scan, archive read.
        return {
            [this](std::string_view team) -> std::expected<std::vector<std::string>, CliError> {
                calls.push_back("team " + std::string(team));
                auto it = teams.find(std::string(team));
                if (it == teams.end()) return std::unexpected(CliError::not_found("team missing"));
                return it->second;
            },
            [this](const std::set<std::string>& wanted)
                -> std::expected<std::vector<ResolvedAgent>, CliError> {
                std::string names;
                // A std::set iterates in sorted order, so the noted call reads the same whatever
                // order the personas were requested in.
                for (const auto& w : wanted) names += " " + w;
                calls.push_back("scan" + names);
                // The full list is returned whatever was wanted; a test must set up agents that
                // fit its own roster.
                return agents;
            },
            [this]() {
                calls.push_back("archived");
                return archived;
            },
        };
    }
};

TemplateAgentRoster roster(std::vector<std::string> personas, std::vector<std::string> teams) {
    TemplateAgentRoster r;
    for (auto& p : personas) r.personas.push_back({p});
    for (auto& t : teams) r.teams.push_back({t});
    return r;
}

TEST(RosterResolution, RequestedListMergesPersonasAndTeamsWithoutRepeats) {
    FakeRelay relay;
    relay.teams["squad"] = {"beta", "gamma"};
    relay.agents = {{"gamma", kLive2}, {"alpha", kLive1}};
    std::ostringstream warnings;
    // The requested list becomes alpha, beta, gamma: personas come first, then team members not
    // yet present. A team named twice is read twice, but the scan and the archive read happen
    // once, after all the teams.
    auto result = resolve_roster(roster({"alpha", "beta", "alpha"}, {"squad", "squad"}),
                                 relay.reads(), warnings);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(relay.calls, (std::vector<std::string>{"team squad", "team squad",
                                                     "scan alpha beta gamma", "archived"}));
    // Members follow the requested order and not the scan's, which returned gamma first.
    EXPECT_EQ(result->members, (std::vector<ResolvedAgent>{{"alpha", kLive1}, {"gamma", kLive2}}));
    EXPECT_EQ(result->skipped, (std::vector<SkippedSlug>{{"beta", "no live instances"}}));
    EXPECT_TRUE(warnings.str().empty());
}

TEST(RosterResolution, EmptyRosterReadsNothingElse) {
    FakeRelay relay;
    relay.teams["empty"] = {};
    std::ostringstream warnings;
    auto result = resolve_roster(roster({}, {"empty"}), relay.reads(), warnings);
    ASSERT_TRUE(result);
    // With no persona wanted, neither the scan nor the archive read takes place.
    EXPECT_EQ(relay.calls, (std::vector<std::string>{"team empty"}));
    EXPECT_TRUE(result->members.empty() && result->skipped.empty() &&
                result->archived_excluded.empty());
    EXPECT_FALSE(result->warning);
}

TEST(RosterResolution, TeamFailureEndsTheResolution) {
    FakeRelay relay;
    std::ostringstream warnings;
    auto result = resolve_roster(roster({"alpha"}, {"missing"}), relay.reads(), warnings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CliError::Kind::NotFound);
    // The persona alpha is wanted too, but the failed team read ends the work before any scan.
    EXPECT_EQ(relay.calls, (std::vector<std::string>{"team missing"}));
}

TEST(RosterResolution, ArchivedAgentsAreExcludedAndExplained) {
    std::ostringstream warnings;
    // Alpha keeps its live agent and loses the archived one. Beta has just an archived agent, so
    // it shows up both as an exclusion and as skipped. Gamma has no agent at all and gets a
    // different reason.
    auto result = finalize_roster_resolution(
        {"alpha", "beta", "gamma"}, {{"alpha", kLive1}, {"alpha", kArchived}, {"beta", kArchived}},
        std::vector<std::string>{kArchived}, warnings);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->members, (std::vector<ResolvedAgent>{{"alpha", kLive1}}));
    EXPECT_EQ(result->archived_excluded,
              (std::vector<ArchivedExclusion>{{"alpha", kArchived}, {"beta", kArchived}}));
    EXPECT_EQ(result->skipped, (std::vector<SkippedSlug>{{"beta", "all instances archived"},
                                                         {"gamma", "no live instances"}}));
    EXPECT_FALSE(result->warning);
}

TEST(RosterResolution, DuplicateLiveAgentsStopTheCommand) {
    std::ostringstream warnings;
    // Both gamma and beta have two agents. Beta is the one reported because it comes earlier in
    // the requested list, even though gamma's agents come first. The keys in the message keep the
    // order of the agents.
    auto result = finalize_roster_resolution({"alpha", "beta", "gamma"},
                                             {{"gamma", kLive1},
                                              {"beta", kLive1},
                                              {"alpha", kLive1},
                                              {"gamma", kLive2},
                                              {"beta", kLive2}},
                                             std::vector<std::string>{}, warnings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CliError::Kind::User);
    EXPECT_EQ(
        result.error().text(),
        "persona 'beta' has 2 live instances for this owner (" + kLive1 + ", " + kLive2 +
            "); pass a template with a single instance per persona, or resolve the duplicate in "
            "Korvel before creating the channel");
}

TEST(RosterResolution, UnreadableArchiveWarnsAndCountsEveryAgentLive) {
    std::ostringstream warnings;
    // The key is named kArchived, but with the snapshot unreadable nothing can be excluded, so it
    // becomes a member.
    auto ok = finalize_roster_resolution({"alpha"}, {{"alpha", kArchived}},
                                         std::unexpected(CliError::other("boom")), warnings);
    ASSERT_TRUE(ok);
    const std::string warning =
        "archived-identities snapshot untrusted, proceeding without archive filtering: boom";
    EXPECT_EQ(ok->warning, warning);
    EXPECT_EQ(ok->members, (std::vector<ResolvedAgent>{{"alpha", kArchived}}));
    // The warning stream gets one JSON object on a line of its own, so a program can read it.
    EXPECT_EQ(warnings.str(), "{\"warning\":\"" + warning + "\"}\n");

    std::ostringstream again;
    // A duplicate still stops the command. The error repeats the warning at its end, since one of
    // the two agents may in fact be archived, and the warning line is written even though the
    // result is an error.
    auto duplicate =
        finalize_roster_resolution({"alpha"}, {{"alpha", kLive1}, {"alpha", kArchived}},
                                   std::unexpected(CliError::other("boom")), again);
    ASSERT_FALSE(duplicate);
    EXPECT_TRUE(duplicate.error().text().starts_with(
        "persona 'alpha' has 2 live instances for this owner (" + kLive1 + ", " + kArchived + ")"));
    EXPECT_TRUE(
        duplicate.error().text().ends_with("creating the channel (warning: " + warning + ")"));
    EXPECT_EQ(again.str(), "{\"warning\":\"" + warning + "\"}\n");
}

}  // namespace
}  // namespace korvel::cli::channels
