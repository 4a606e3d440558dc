/*
 * Checks project coordinates, the project envelope rules, the project builders and the workflow
 * and deletion builders. A project is assembled from parts or taken from prepared tags, and in
 * both cases the finished tags go through the envelope rules, whose failures surface as the
 * builder's own error. The envelope tests therefore call the validator directly for the rule
 * order, and the builder tests cover the argument checks made before it. Many inputs carry a
 * second, later fault on purpose, so reordering checks in the code breaks these tests even when
 * each check still works.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/project.h"

namespace {

using namespace korvel::sdk;
using Tags = nostr::Tags;

const std::string kOwner(64, 'a');
// A coordinate has the form kind:owner:repo, here with a lowercase owner of 64 characters.
const std::string kCoord = "30617:" + kOwner + ":repo";

// Turns either outcome into one comparable string, so accepted and refused calls can share the
// same style of assertion. The test of the result comes first because error() must not be called
// on an expected that holds a value.
std::string error_text(const std::expected<UnsignedEvent, SdkError>& result) {
    return result ? std::string("<ok>") : result.error().text();
}

// Meant for literals known to parse: the result is unwrapped with no handling for bad text.
Uuid uuid(std::string_view text) {
    return Uuid::parse(text).value();
}

TEST(ProjectMemberCoordTest, ParsesFullCoordinates) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    // Only the first two colons separate fields, so "a:b" is a valid repo part. Missing fields
    // count as empty: "30617" alone fails on an empty owner, and a coordinate ending after the
    // owner fails like one with a trailing colon. An uppercase owner is refused here, not
    // lowercased.
    const std::vector<Case> cases = {
        {kCoord, ""},
        {"30617:" + kOwner + ":a:b", ""},
        {"30618:" + kOwner + ":repo",
         "member coordinate must start with '30617:' (got kind \"30618\")"},
        {"repo", "member coordinate must start with '30617:' (got kind \"repo\")"},
        {"30617", "member owner must be a 64-character hex pubkey (got \"\")"},
        {"30617:abc:repo", "member owner must be a 64-character hex pubkey (got \"abc\")"},
        {"30617:" + std::string(64, 'A') + ":repo", "member owner hex must be lowercase"},
        {"30617:" + kOwner + ":", "member coordinate repo-d must not be empty"},
        {"30617:" + kOwner, "member coordinate repo-d must not be empty"},
    };
    for (const auto& c : cases) {
        auto parsed = ProjectMemberCoord::parse_full(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->coord, c.text);
            // The coordinate text has no place for a relay, so parsing leaves it unset.
            EXPECT_FALSE(parsed->relay);
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), SdkError::invalid_input(c.error));
        }
    }
    EXPECT_EQ((ProjectMemberCoord{kCoord, std::nullopt}.to_tag_parts()),
              (std::vector<std::string>{"a", kCoord}));
    EXPECT_EQ((ProjectMemberCoord{kCoord, "wss://r"}.to_tag_parts()),
              (std::vector<std::string>{"a", kCoord, "wss://r"}));
}

TEST(ProjectEnvelopeTest, RulesInOrder) {
    const std::string other = "30617:" + kOwner + ":other";
    Tags many_members{{"d", "p"}};
    // These 65 members are one over the cap, and their coordinates are malformed as well, so the
    // error reveals which rule runs first.
    for (int i = 0; i < 65; ++i) many_members.push_back({"a", "bad"});
    struct Case {
        Tags tags;
        std::string error;  // empty: accepted
    };
    // The accepted rows show what the envelope leaves alone: unknown tags, a "name" without a
    // value, and channel or visibility text of any form. Those last two are only checked for count
    // and length here. Members are duplicates when their coordinates match, even with another
    // member between them and a relay on just one. The uppercase owner row contains "invalid
    // input:" inside its message because the coordinate's own error text is embedded in the
    // rule's.
    const std::vector<Case> cases = {
        {{{"d", "p"}, {"t", "x"}, {"name"}, {"a", kCoord, "wss://r"}}, ""},
        {{{"d", std::string(1024, 's')}}, ""},
        {{{"d", "p"}, {"description", std::string(2048, 'x')}}, ""},
        {{{"d", "p"}, {"korvel-channel", "any text"}, {"korvel-visibility", "Anything"}}, ""},
        {{}, "project must have exactly one 'd' tag (rule: d-cardinality)"},
        {{{"d", "p"}, {"d", "p"}}, "project must have exactly one 'd' tag (rule: d-cardinality)"},
        {{{"d"}}, "project 'd' tag must not be empty (rule: d-empty)"},
        {{{"d", ""}}, "project 'd' tag must not be empty (rule: d-empty)"},
        {{{"d", std::string(1025, 's')}}, "project 'd' tag exceeds 1024 bytes (rule: d-empty)"},
        // The cap is checked before any coordinate is read.
        {many_members, "project exceeds member cap of 64 (got 65) (rule: member-cap)"},
        // Arity of every "a" tag comes before any coordinate.
        {{{"d", "p"}, {"a", "bad"}, {"a"}},
         "member 'a' tag must have 1 or 2 value elements (got 0) (rule: member-tag-arity)"},
        {{{"d", "p"}, {"a", "bad"}, {"a", kCoord, "r", "x"}},
         "member 'a' tag must have 1 or 2 value elements (got 3) (rule: member-tag-arity)"},
        {{{"d", "p"}, {"a", "30617:" + std::string(64, 'A') + ":r"}},
         "invalid input: member owner hex must be lowercase (rule: member-coordinate-malformed)"},
        {{{"d", "p"}, {"a", kCoord}, {"a", other}, {"a", kCoord, "wss://r"}},
         "duplicate member coordinate \"" + kCoord + "\" (rule: member-duplicate)"},
        {{{"d", "p"}, {"name", "a"}, {"name", "b"}},
         "project must have at most one 'name' tag (rule: metadata-cardinality)"},
        {{{"d", "p"}, {"name", std::string(257, 'n')}},
         "'name' tag exceeds 256 bytes (rule: metadata-length)"},
        // Each name is checked completely before the next.
        {{{"d", "p"}, {"description", std::string(2049, 'x')}, {"name", "a"}, {"name", "b"}},
         "project must have at most one 'name' tag (rule: metadata-cardinality)"},
        {{{"d", "p"}, {"description", std::string(2049, 'x')}},
         "'description' tag exceeds 2048 bytes (rule: metadata-length)"},
        {{{"d", "p"}, {"korvel-channel", std::string(257, 'c')}},
         "'korvel-channel' tag exceeds 256 bytes (rule: metadata-length)"},
        {{{"d", "p"}, {"korvel-visibility", "a"}, {"korvel-visibility", "b"}},
         "project must have at most one 'korvel-visibility' tag (rule: metadata-cardinality)"},
    };
    // The rows have no labels, so the index is printed to identify a failing one.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto valid = validate_project_envelope(cases[i].tags);
        if (cases[i].error.empty()) {
            // The streamed message is evaluated only when the assertion fails, so error() is not
            // reached on a valid result.
            EXPECT_TRUE(valid) << "case " << i << ": " << valid.error().text();
        } else {
            ASSERT_FALSE(valid) << "case " << i;
            EXPECT_EQ(valid.error(), SdkError::invalid_input(cases[i].error)) << "case " << i;
        }
    }
}

TEST(ProjectBuilderTest, TagsInOrder) {
    auto event =
        build_project("slug", std::string("Name"), std::string("Desc"),
                      {{kCoord, std::nullopt}, {"30617:" + kOwner + ":b", "wss://r"}},
                      std::string("6BA7B8109DAD11D180B400C04FD430C8"), std::string("unlisted"));
    ASSERT_TRUE(event) << error_text(event);
    EXPECT_EQ(event->kind, 30621);
    EXPECT_EQ(event->content, "");
    EXPECT_EQ(event->tags, (Tags{{"d", "slug"},
                                 {"name", "Name"},
                                 {"description", "Desc"},
                                 {"a", kCoord},
                                 {"a", "30617:" + kOwner + ":b", "wss://r"},
                                 {"korvel-channel", "6BA7B8109DAD11D180B400C04FD430C8"},
                                 {"korvel-visibility", "unlisted"}}));

    // Absent parts leave no empty tags behind.
    auto minimal = build_project("s", std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->tags, (Tags{{"d", "s"}}));
}

TEST(ProjectBuilderTest, ChecksInOrder) {
    const auto none = std::nullopt;
    // The channel "x" is invalid too, but the slug is checked first.
    EXPECT_EQ(error_text(build_project("", none, none, {}, std::string("x"), none)),
              "invalid input: project slug must not be empty");
    EXPECT_EQ(error_text(build_project(std::string(1024, 's'), none, none, {}, none, none)),
              "<ok>");
    EXPECT_EQ(error_text(build_project(std::string(1025, 's'), none, none, {}, none, none)),
              "invalid input: project slug must not exceed 1024 bytes (got 1025)");
    // Both values are bad; the channel is reported before the visibility.
    EXPECT_EQ(error_text(build_project("s", none, none, {}, std::string("nope"), std::string("x"))),
              "invalid input: korvel-channel must be a valid UUID (got \"nope\")");
    // The braced UUID spelling is accepted as well.
    EXPECT_EQ(error_text(build_project("s", none, none, {},
                                       std::string("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"),
                                       std::string("listed"))),
              "<ok>");
    EXPECT_EQ(error_text(build_project("s", none, none, {}, none, std::string("Listed"))),
              "invalid input: korvel-visibility must be 'listed' or 'unlisted' (got \"Listed\")");
    // The envelope runs on what the parts made.
    EXPECT_EQ(error_text(build_project("s", std::string(257, 'n'), none, {}, none, none)),
              "invalid input: 'name' tag exceeds 256 bytes (rule: metadata-length)");
    // All 65 members are identical, yet the cap is reported, so counting comes before the search
    // for duplicates.
    std::vector<ProjectMemberCoord> members(65, ProjectMemberCoord{kCoord, std::nullopt});
    EXPECT_EQ(error_text(build_project("s", none, none, members, none, none)),
              "invalid input: project exceeds member cap of 64 (got 65) (rule: member-cap)");
    members.resize(64);
    // The index suffix turns the copies into ":repo0" to ":repo63". Without it the list would meet
    // the cap of 64 but fail as duplicates.
    for (std::size_t i = 0; i < members.size(); ++i) members[i].coord += std::to_string(i);
    EXPECT_EQ(error_text(build_project("s", none, none, members, none, none)), "<ok>");
}

TEST(ProjectBuilderTest, PreparedTagsKeepTheirOrder) {
    // The "d" tag is deliberately last: the envelope needs exactly one but does not care where it
    // stands, and the builder must not reorder what it was given.
    Tags tags{{"name", "n"}, {"t", "x"}, {"d", "p"}};
    auto event = build_project_with_tags("content", tags);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, 30621);
    EXPECT_EQ(event->content, "content");
    EXPECT_EQ(event->tags, tags);
    EXPECT_EQ(error_text(build_project_with_tags("", {{"d", std::string(1025, 's')}})),
              "invalid input: project 'd' tag exceeds 1024 bytes (rule: d-empty)");
}

TEST(WorkflowBuilderTest, Events) {
    // One UUID is uppercase and the other lacks dashes. Both must appear in the tags as lowercase
    // with dashes, unlike the project channel, which is passed as text.
    const Uuid channel = uuid("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    const Uuid workflow = uuid("123e4567e89b12d3a456426614174000");

    // Content of 65536 bytes is the largest accepted; the update below goes one byte over. The
    // workflow is written under "d" and the channel under "h".
    auto def = build_workflow_def(channel, workflow, std::string(65536, 'y'));
    ASSERT_TRUE(def);
    EXPECT_EQ(def->kind, 30620);
    EXPECT_EQ(def->tags, (Tags{{"d", "123e4567-e89b-12d3-a456-426614174000"},
                               {"h", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"}}));
    EXPECT_EQ(error_text(build_workflow_update(channel, workflow, std::string(65537, 'y'))),
              "content exceeds maximum size of 65536 bytes (got 65537)");

    auto trigger = build_workflow_trigger(workflow);
    ASSERT_TRUE(trigger);
    EXPECT_EQ(trigger->kind, 46020);
    EXPECT_EQ(trigger->content, "");
    EXPECT_EQ(trigger->tags, (Tags{{"d", "123e4567-e89b-12d3-a456-426614174000"}}));
    // The inputs travel unchanged in the content, so the tags equal those of a trigger without
    // inputs.
    auto with_inputs = build_workflow_trigger_with_inputs(workflow, R"({"a":1})");
    ASSERT_TRUE(with_inputs);
    EXPECT_EQ(with_inputs->kind, 46020);
    EXPECT_EQ(with_inputs->content, R"({"a":1})");
    EXPECT_EQ(with_inputs->tags, trigger->tags);

    // The owner is given in uppercase and must come out lowercase, because the "a" tag names the
    // workflow definition by kind, owner and id and has to match as text.
    auto del = build_workflow_delete(std::string(64, 'A'), workflow);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->kind, 5);
    EXPECT_EQ(del->content, "");
    EXPECT_EQ(del->tags,
              (Tags{{"a", "30620:" + kOwner + ":123e4567-e89b-12d3-a456-426614174000"}}));
}

TEST(WorkflowBuilderTest, Approvals) {
    // The token hash keeps its case, in contrast to the pubkey in the deletion above. Lowercasing
    // it would change the "d" value expected here.
    const std::string upper(64, 'F');
    for (bool approved : {true, false}) {
        auto event = build_workflow_approval(upper, approved, "a note\n");
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, approved ? 46030 : 46031);
        EXPECT_EQ(event->content, "a note\n");
        EXPECT_EQ(event->tags, (Tags{{"d", upper}}));
    }
    // The last value has the right length of 64 but ends in a character that is not hex, so length
    // alone is not enough.
    for (const std::string& bad :
         {std::string(63, 'f'), std::string(65, 'f'), std::string(63, 'f') + "g"}) {
        EXPECT_EQ(error_text(build_workflow_approval(bad, true, "")),
                  "invalid input: token_hash must be a 64-character hex SHA-256 digest");
    }
}

TEST(DeleteAddressableTest, KindRangesAndChecks) {
    // First and last kinds of both accepted ranges; the loop after this one takes the neighbours
    // just outside them.
    for (std::uint32_t kind : {10000u, 19999u, 30000u, 39999u}) {
        auto event = build_delete_addressable(kind, kOwner, "d");
        ASSERT_TRUE(event) << kind;
        EXPECT_EQ(event->tags, (Tags{{"a", std::to_string(kind) + ":" + kOwner + ":d"}}));
    }
    for (std::uint32_t kind : {9999u, 20000u, 29999u, 40000u}) {
        // The pubkey and "d" are invalid as well, so this also shows that the kind is checked
        // first. The message contains an en dash written as three bytes, and the literal is split
        // after it because a hex escape would otherwise swallow the digits that follow.
        EXPECT_EQ(error_text(build_delete_addressable(kind, "bad", "")),
                  "invalid input: kind " + std::to_string(kind) +
                      " is not an addressable kind (must be 10000\xe2\x80\x93"
                      "19999 or 30000\xe2\x80\x93"
                      "39999)");
    }
    // With a valid kind, the bad pubkey is reported ahead of the empty "d"; the next call corrects
    // the pubkey to reach that last check.
    EXPECT_EQ(error_text(build_delete_addressable(30621, "bad", "")),
              "invalid input: pubkey must be a 64-character hex pubkey");
    EXPECT_EQ(error_text(build_delete_addressable(30621, kOwner, "")),
              "invalid input: d must not be empty");
}

}  // namespace
