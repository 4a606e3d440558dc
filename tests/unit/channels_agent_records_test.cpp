/*
 * Checks how relay answers become team persona ids and managed agents. The filters sent to the
 * relay are pinned as exact compact JSON. Answers are built from record and agent; team answers
 * are passed on as text to be parsed, while the agent scan takes parsed records. Ownership is
 * tested against two fixed author keys, and no relay is contacted.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/commands/channels/agent_records.h"
#include "nostr/json.h"

namespace korvel::cli::channels {
namespace {

using nlohmann::json;

// Both keys are 64 hex digits, so a record by kStranger is refused for its author and not for the
// shape of its key.
const std::string kOwner(64, 'a');
const std::string kStranger(64, 'b');

// The records carry no id or signature, so these tests cover selection by kind, author and tags,
// not verification. The content is json and not a string so that a case can put a number or an
// object where text belongs.
json record(std::uint32_t kind, const std::string& author, json tags, json content) {
    return json{{"kind", kind},
                {"pubkey", author},
                {"tags", std::move(tags)},
                {"content", std::move(content)}};
}

// The d tag holds the agent's own key, which the scan returns as the second member of
// ResolvedAgent; the author is the owner.
json agent(const std::string& d, const std::string& content, const std::string& author = kOwner) {
    return record(kManagedAgentKind, author, json::array({json::array({"d", d})}), content);
}

TEST(AgentTeamLookup, FilterNamesTeamOwnerKindAndLimit) {
    // Keys come out in ascending byte order, which puts "#d" before "authors". A team lookup wants
    // one record and sets limit 1; the agent filter sets none, as an owner can have many agents.
    EXPECT_EQ(nostr::json_compact(team_lookup_filter(kOwner, "core")),
              R"({"#d":["core"],"authors":[")" + kOwner + R"("],"kinds":[30176],"limit":1})");
    EXPECT_EQ(nostr::json_compact(managed_agents_filter(kOwner)),
              R"({"authors":[")" + kOwner + R"("],"kinds":[30177]})");
}

TEST(AgentTeamLookup, ReadsPersonaIdsOfTheFirstOwnedTeam) {
    struct Case {
        const char* what;
        json answer;
        std::vector<std::string> expected;
    };
    const json team_tags = json::array({json::array({"d", "core"})});
    // Once an owned team is found, unusable content means an empty list and not an error. In the
    // last case the stranger's team and the wrong-kind record come first, and the result is still
    // "good", so skipping happens before the first match is taken.
    const Case cases[] = {
        {"strings kept in order, others skipped",
         json::array({record(kAgentTeamKind, kOwner, team_tags, R"({"persona_ids":["a",7,"b"]})")}),
         {"a", "b"}},
        {"empty content", json::array({record(kAgentTeamKind, kOwner, team_tags, "")}), {}},
        {"content not JSON", json::array({record(kAgentTeamKind, kOwner, team_tags, "{")}), {}},
        {"no persona_ids",
         json::array({record(kAgentTeamKind, kOwner, team_tags, R"({"x":1})")}),
         {}},
        {"content not a string", json::array({record(kAgentTeamKind, kOwner, team_tags, 5)}), {}},
        {"only the first team is read",
         json::array({record(kAgentTeamKind, kOwner, team_tags, R"({"persona_ids":["a"]})"),
                      record(kAgentTeamKind, kOwner, team_tags, R"({"persona_ids":["b"]})")}),
         {"a"}},
        {"a stranger's or wrong-kind record never decides",
         json::array({record(kAgentTeamKind, kStranger, team_tags, R"({"persona_ids":["evil"]})"),
                      record(kManagedAgentKind, kOwner, team_tags, R"({"persona_ids":["evil"]})"),
                      record(kAgentTeamKind, kOwner, team_tags, R"({"persona_ids":["good"]})")}),
         {"good"}},
    };
    for (const auto& c : cases) {
        auto personas = team_personas_from_answer(nostr::json_compact(c.answer), kOwner, "core");
        ASSERT_TRUE(personas) << c.what << ": " << personas.error().text();
        EXPECT_EQ(*personas, c.expected) << c.what;
    }
}

TEST(AgentTeamLookup, MissingTeamAndUnreadableAnswerAreErrors) {
    // Kind and d tag match the request here, so the author alone makes this team missing.
    const json strangers = json::array(
        {record(kAgentTeamKind, kStranger, json::array({json::array({"d", "core"})}), "{}")});
    for (const std::string& body : {std::string("[]"), nostr::json_compact(strangers)}) {
        auto missing = team_personas_from_answer(body, kOwner, "core");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind(), CliError::Kind::NotFound);
        EXPECT_EQ(missing.error().text(), "team 'core' not found for effective owner " + kOwner);
    }
    // The text "{}" is valid JSON but not an array of events, and it fails with the same prefix as
    // text that does not parse.
    for (const char* body : {"not json", "{}"}) {
        auto bad = team_personas_from_answer(body, kOwner, "core");
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind(), CliError::Kind::Other);
        EXPECT_TRUE(bad.error().text().starts_with("failed to parse team query response: "))
            << body;
    }
}

TEST(ManagedAgentScan, KeepsOwnedAgentsOfWantedPersonasInOrder) {
    const std::string k1(64, '1'), k2(64, '2'), k3(64, '3');
    // Three records survive: the first, the fourth and the last. The repeated k1 stays twice, as
    // the scan does not merge. A repeated persona_id in one object drops the record even with
    // equal values, while the same key inside "extra" does no harm. An empty or missing value in
    // the first d tag drops the record although a second d tag has one.
    std::vector<json> events = {
        agent(k1, R"({"persona_id":"writer","name":"w"})"),
        agent(k2, R"({"persona_id":null,"name":"writer"})"),
        agent(k3, R"({"persona_id":"Writer"})"),
        agent(k1, R"({"persona_id":"writer"})"),
        agent(k2, R"({"persona_id":"writer","persona_id":"writer"})"),
        agent(k2, R"({"persona_id":5})"),
        agent(k2, R"(["persona_id"])"),
        agent(k2, "not json"),
        agent(k3, R"({"persona_id":"writer"})", kStranger),
        record(kAgentTeamKind, kOwner, json::array({json::array({"d", k3})}),
               R"({"persona_id":"writer"})"),
        record(kManagedAgentKind, kOwner, json::parse(R"([["d",""],["d","x"]])"),
               R"({"persona_id":"writer"})"),
        record(kManagedAgentKind, kOwner, json::parse(R"([["d"],["d","x"]])"),
               R"({"persona_id":"writer"})"),
        record(kManagedAgentKind, kOwner, json::array({json::array({"d", k3})}), json::object()),
        agent(k3, R"({"persona_id":"reviewer","extra":{"persona_id":1}})"),
    };
    // Persona ids are compared exactly, so "Writer" does not match the wanted "writer".
    const auto found = match_managed_agents(events, kOwner, {"writer", "reviewer"});
    const std::vector<ResolvedAgent> expected = {{"writer", k1}, {"writer", k1}, {"reviewer", k3}};
    EXPECT_EQ(found, expected);
}

TEST(ManagedAgentScan, OwnerComparisonIgnoresHexCase) {
    // The record's author is 64 times 'a' and the owner passed in is 64 times 'A'; they must count
    // as the same key.
    const std::string upper_owner(64, 'A');
    EXPECT_EQ(match_managed_agents({agent(std::string(64, '1'), R"({"persona_id":"p"})")},
                                   upper_owner, {"p"})
                  .size(),
              1u);
}

}  // namespace
}  // namespace korvel::cli::channels
