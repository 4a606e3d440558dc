// In-app links and the write-answer check.
#include <gtest/gtest.h>

#include "cli/links.h"
#include "client/write_reply.h"

namespace korvel::cli {
namespace {

sdk::Uuid uuid(const char* text) {
    return *sdk::Uuid::parse(text);
}

TEST(CliLinks, TextLinksInsertValuesVerbatim) {
    // The space and the ampersand go in as they are, without percent-encoding.
    EXPECT_EQ(issue_link("e1", "o w", "a&b"), "korvel://issue?id=e1&owner=o w&d=a&b");
    EXPECT_EQ(pull_request_link("e2", "own", "repo"), "korvel://pr?id=e2&owner=own&d=repo");
    EXPECT_EQ(repo_link("own", "my repo"), "korvel://repo?owner=own&d=my repo");
}

TEST(CliLinks, ContextLinksCheckTheKindAndNormaliseUuids) {
    // The three ids use different spellings: braces with capitals, no hyphens, and a urn:uuid:
    // prefix. The links must show all of them in lower case with hyphens.
    const auto id = uuid("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}");
    const auto workspace = uuid("6ba7b8119dad11d180b400c04fd430c8");
    const auto project = uuid("urn:uuid:6ba7b812-9dad-11d1-80b4-00c04fd430c8");
    // Without a project the link ends after the workspace; there is no empty project parameter.
    EXPECT_EQ(context_item_link("decision", id, workspace, std::nullopt).value_or(""),
              "korvel://context?kind=decision&id=6ba7b810-9dad-11d1-80b4-00c04fd430c8"
              "&workspace=6ba7b811-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(context_item_link("doc", id, workspace, project).value_or(""),
              "korvel://context?kind=doc&id=6ba7b810-9dad-11d1-80b4-00c04fd430c8"
              "&workspace=6ba7b811-9dad-11d1-80b4-00c04fd430c8&project=6ba7b812-9dad-11d1-80b4-"
              "00c04fd430c8");
    for (const char* kind : {"doc", "diagram", "media", "plan", "ticket", "task", "todo", "lesson",
                             "preference", "runbook", "handoff", "event", "node", "decision"}) {
        EXPECT_TRUE(context_item_link(kind, id, workspace, std::nullopt)) << kind;
    }
    // Kinds match exactly: neither case nor surrounding spaces are forgiven, and the empty string
    // is refused. The error is a user error, because the kind comes from the caller.
    for (const char* kind : {"Doc", "TASK", " doc", "doc ", "docs", ""}) {
        auto link = context_item_link(kind, id, workspace, std::nullopt);
        ASSERT_FALSE(link) << kind;
        EXPECT_EQ(link.error().kind(), CliError::Kind::User);
        EXPECT_EQ(link.error().text(), "Unsupported context item kind");
    }
}

TEST(CliWriteAnswer, TellsAcceptedRejectedAndLostWrites) {
    struct Case {
        std::string body;
        // Empty when the write must fail; kind and error are read only then.
        std::optional<std::string> accepted;  // the printed answer
        CliError::Kind kind;
        std::string error;
    };
    const auto ok = [](std::string body, std::string printed) {
        return Case{std::move(body), std::move(printed), CliError::Kind::Other, ""};
    };
    // The answer is rebuilt with three keys in a fixed order: "extra" is dropped and a missing
    // message becomes "". An accepted write counts as a conflict when its message is "duplicate"
    // or goes on with a colon, as in "duplicate: have newer event"; "duplicated", "Duplicate" and
    // " duplicate" are plain successes. Acceptance is judged first, so a refused "duplicate" is a
    // rejection. The string "true" is not acceptance, and a message that is no string, or a body
    // that is no object, leaves the reason empty.
    const Case cases[] = {
        ok(R"({"accepted":true,"event_id":"e","message":""})",
           R"({"accepted":true,"event_id":"e","message":""})"),
        ok(R"({"message":"x","accepted":true,"event_id":"e","extra":1})",
           R"({"accepted":true,"event_id":"e","message":"x"})"),
        ok(R"({"accepted":true,"event_id":"e"})",
           R"({"accepted":true,"event_id":"e","message":""})"),
        {R"({"accepted":true,"message":"duplicate"})", std::nullopt, CliError::Kind::Conflict,
         "conflict: lost the race"},
        {R"({"accepted":true,"message":"duplicate: have newer event"})", std::nullopt,
         CliError::Kind::Conflict, "conflict: lost the race"},
        ok(R"({"accepted":true,"event_id":"e","message":"duplicated"})",
           R"({"accepted":true,"event_id":"e","message":"duplicated"})"),
        ok(R"({"accepted":true,"event_id":"e","message":"Duplicate"})",
           R"({"accepted":true,"event_id":"e","message":"Duplicate"})"),
        ok(R"({"accepted":true,"event_id":"e","message":" duplicate"})",
           R"({"accepted":true,"event_id":"e","message":" duplicate"})"),
        {R"({"accepted":false,"message":"duplicate"})", std::nullopt, CliError::Kind::Other,
         "relay rejected event: duplicate"},
        {R"({"accepted":"true","message":"m"})", std::nullopt, CliError::Kind::Other,
         "relay rejected event: m"},
        {R"({"accepted":false,"message":5})", std::nullopt, CliError::Kind::Other,
         "relay rejected event: "},
        {"[1,2]", std::nullopt, CliError::Kind::Other, "relay rejected event: "},
        {"7", std::nullopt, CliError::Kind::Other, "relay rejected event: "},
    };
    for (const auto& c : cases) {
        auto answer = parse_write_response(c.body, "lost the race");
        if (c.accepted) {
            // The second argument of the parser, "lost the race", must not show up on this path;
            // it is the text for conflicts.
            ASSERT_TRUE(answer) << c.body << " -> " << answer.error().text();
            EXPECT_EQ(*answer, *c.accepted);
        } else {
            ASSERT_FALSE(answer) << c.body;
            EXPECT_EQ(answer.error().kind(), c.kind) << c.body;
            EXPECT_EQ(answer.error().text(), c.error);
        }
    }
    // Neither body parses as JSON. Only the start and the end of the text are checked, leaving the
    // parser's own wording in between free. The body is quoted in brackets, so an empty one ends
    // in " ()".
    for (const auto& body : {std::string(""), std::string("Bad Gateway")}) {
        auto answer = parse_write_response(body, "x");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), CliError::Kind::Other);
        EXPECT_TRUE(answer.error().text().starts_with("relay response is not JSON: "))
            << answer.error().text();
        EXPECT_TRUE(answer.error().text().ends_with(" (" + body + ")")) << answer.error().text();
    }
}

}  // namespace
}  // namespace korvel::cli
