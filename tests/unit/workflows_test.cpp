/*
 * Checks four pure helpers behind the workflow commands: rows written from an event's JSON, the
 * limit sent for a run listing, the content built from trigger inputs and the digest of an
 * approval token. Most tests walk a table of inputs and exact expected outputs, so the tables
 * serve as the contract. Row tests pass one checked event through both row writers, while the
 * trigger test also covers the refusals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/workflows/rows.h"
#include "nostr/json.h"

namespace {

using namespace korvel;
using namespace korvel::cli::workflows;
using nlohmann::json;

TEST(WorkflowRowsTest, RowsTakeReplacementsForMissingValues) {
    struct Case {
        std::string event;
        std::string workflow;
        std::string run;
    };
    // A member of the wrong type counts as missing: created_at "7", -3 or 1.5 gives 0, and content
    // 5 gives an empty string. Tags are the exception: null or an object is copied as it stands,
    // and only absent tags become []. With two d tags the first wins, so workflow_id is "w" and
    // not "second".
    const std::vector<Case> cases = {
        {R"({"id":"e","pubkey":"p","created_at":7,"kind":46001,"content":"c",
             "tags":[["h","x"],["d","w"],["d","second"]]})",
         R"({"content":"c","created_at":7,"pubkey":"p","workflow_id":"w"})",
         R"({"content":"c","created_at":7,"event_id":"e","kind":46001,"tags":[["h","x"],["d","w"],["d","second"]]})"},
        {R"({"created_at":"7","kind":-1,"content":5,"tags":null})",
         R"({"content":"","created_at":0,"pubkey":"","workflow_id":""})",
         R"({"content":"","created_at":0,"event_id":"","kind":0,"tags":null})"},
        {R"({"created_at":-3,"tags":{"d":"w"}})",
         R"({"content":"","created_at":0,"pubkey":"","workflow_id":""})",
         R"({"content":"","created_at":0,"event_id":"","kind":0,"tags":{"d":"w"}})"},
        {R"({"created_at":1.5})", R"({"content":"","created_at":0,"pubkey":"","workflow_id":""})",
         R"({"content":"","created_at":0,"event_id":"","kind":0,"tags":[]})"},
        // Written as a tree of them would be: members in order, numbers as
        // the tree holds them.
        {R"({"tags":[{"b":1.50,"a":-0}],"t\u0061gs":[{"b":1E2,"a":[]}]})",
         R"({"content":"","created_at":0,"pubkey":"","workflow_id":""})",
         R"({"content":"","created_at":0,"event_id":"","kind":0,"tags":[{"a":[],"b":100.0}]})"},
    };
    for (const auto& c : cases) {
        const nostr::JsonValue event = *nostr::check_json(c.event);
        auto written = [&event](void (*row)(nostr::JsonValue, nostr::JsonWriter&)) {
            std::string text;
            // Declared after text, the writer is destroyed first and so never holds a pointer to a
            // dead string.
            nostr::JsonWriter out(nostr::drain_into_string, &text);
            row(event, out);
            out.flush();
            return text;
        };
        EXPECT_EQ(written(&write_workflow_row), c.workflow) << c.event;
        EXPECT_EQ(written(&write_run_row), c.run) << c.event;
        // The same members a tree of the event holds.
        if (json::parse(c.event).contains("tags")) {
            EXPECT_EQ(json::parse(written(&write_run_row))["tags"], json::parse(c.event)["tags"]);
        }
    }
}

TEST(WorkflowRunsTest, LimitDefaultsAndCaps) {
    // Zero is a given value and stays 0; only an absent limit becomes 20.
    const std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>> cases = {
        {std::nullopt, 20}, {0, 0}, {1, 1}, {100, 100}, {101, 100}, {4294967295u, 100},
    };
    for (const auto& [given, sent] : cases) EXPECT_EQ(run_limit(given), sent);
}

TEST(WorkflowTriggerTest, InputsBecomeSortedCompactJson) {
    struct Case {
        std::string inputs;
        std::string expected;  // content, or "error: " + message start
    };
    // Keys are sorted at every depth by byte, so "B" comes before "a", while arrays keep their
    // order. Valid JSON that is no object and text that fails to parse get different messages; "{}
    // {}" fails for its trailing text.
    const std::vector<Case> cases = {
        {R"({"b":1, "a":2})", R"({"a":2,"b":1})"},
        {" {} \n", "{}"},
        {R"({"z":{"y":[3,{"b":null,"a":"é"}],"x":true},"B":1.5,"a":"\u0001"})",
         R"({"B":1.5,"a":"\u0001","z":{"x":true,"y":[3,{"a":"é","b":null}]}})"},
        {"[1]", "error: --inputs must be a JSON object"},
        {"null", "error: --inputs must be a JSON object"},
        {"\"text\"", "error: --inputs must be a JSON object"},
        {"word", "error: --inputs is not valid JSON: "},
        {"", "error: --inputs is not valid JSON: "},
        {"{} {}", "error: --inputs is not valid JSON: "},
    };
    for (const auto& c : cases) {
        auto content = inputs_content(c.inputs);
        if (!c.expected.starts_with("error: ")) {
            ASSERT_TRUE(content) << c.inputs << ": " << content.error().message();
            EXPECT_EQ(*content, c.expected);
            continue;
        }
        ASSERT_FALSE(content) << c.inputs;
        EXPECT_EQ(content.error().kind(), CliError::Kind::User);
        // Skips the 7 characters of the "error: " marker, then compares the start only, as parser
        // detail may follow.
        EXPECT_TRUE(content.error().message().starts_with(c.expected.substr(7)))
            << content.error().message();
    }
}

TEST(WorkflowApprovalTest, TokenDigestIsSha256OfTheTextAsTyped) {
    // Independent value: printf %s '...' | sha256sum
    EXPECT_EQ(token_digest("123e4567-e89b-12d3-a456-426614174000"),
              "986c0dc956dc822b5d8f698661b9eb1ef880786ff9043c16744d2a420e99e9bb");
    // Letter case is not folded before hashing, so the same UUID in capitals gives another digest.
    EXPECT_NE(token_digest("123E4567-E89B-12D3-A456-426614174000"),
              token_digest("123e4567-e89b-12d3-a456-426614174000"));
    EXPECT_EQ(token_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
