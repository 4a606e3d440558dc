// The channels group: the pure halves of its verbs, the channel records, the
// template store and the roster of agents a template adds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli/commands/agents/archived.h"
#include "cli/commands/channels/agent_records.h"
#include "cli/commands/channels/ops.h"
#include "cli/commands/channels/records.h"
#include "cli/commands/channels/roster.h"
#include "cli/commands/channels/templates.h"
#include "nostr/json.h"
#include "nostr/keys.h"

namespace korvel::cli::channels {
namespace commands_cases {

// Order matters: the text is cut at commas, then the pieces are trimmed, then those left empty are
// dropped. So "a,,b," gives two entries and a lone comma gives none, while a space inside a piece,
// as in "a b", stays.
TEST(ChannelsCommaList, SplitsTrimsAndDropsEmptyPieces) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // The no-break space literal is split in two because a hex escape in C++ takes as many hex
    // digits as follow it, and the 'a' of "anyone" is one; written together, the escape would
    // swallow it.
    const Case cases[] = {
        {" owner_only , nobody ", {"owner_only", "nobody"}},
        {",", {}},
        {"", {}},
        {"a,,b,", {"a", "b"}},
        {"\xC2\xA0"
         "anyone\xE2\x80\x83",
         {"anyone"}},  // no-break and em spaces are white space
        {"a b", {"a b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_comma_list(c.text), c.expected) << c.text;
}

// An unset list and a list that parses to no entries both mean no restriction: " , " yields zero
// pieces, so "anyone" passes. Once there is at least one entry, the policy must equal one of them
// byte for byte, and the refusal quotes the configured text so the mismatch in case is visible.
TEST(ChannelsAddPolicy, DeploymentListIsExactAndCaseSensitive) {
    EXPECT_TRUE(check_policy_allowed("anyone", std::nullopt));
    EXPECT_TRUE(check_policy_allowed("anyone", std::string(" , ")));
    EXPECT_TRUE(check_policy_allowed("nobody", std::string("owner_only,nobody")));
    auto refused = check_policy_allowed("anyone", std::string("Anyone"));
    // ASSERT rather than EXPECT, because the next line reads error(), which may not be touched on
    // a result that holds a value. The same pattern guards the other failure checks below.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "channel_add_policy 'anyone' is not permitted on this deployment "
              "(KORVEL_ACP_ALLOWED_CHANNEL_ADD_POLICIES=Anyone)");
}

// The accepted range is 1 to 2147483647, the largest signed 32-bit value. Zero and too large a
// number have separate messages, so a caller can tell which end was missed.
TEST(ChannelsTtl, AcceptsOneSecondUpToTheLargest32BitCount) {
    EXPECT_EQ(validate_ttl_seconds(1).value(), 1);
    EXPECT_EQ(validate_ttl_seconds(2147483647).value(), 2147483647);
    EXPECT_EQ(validate_ttl_seconds(0).error().text(),
              "--ttl must be a positive number of seconds (got: 0)");
    // 2147483648 is the first value past the limit. The all-ones value would become -1 if it were
    // narrowed to a signed type before the check, so the comparison has to be made on the unsigned
    // 64-bit number.
    for (std::uint64_t big : {std::uint64_t{2147483648}, ~std::uint64_t{0}}) {
        EXPECT_EQ(validate_ttl_seconds(big).error().text(),
                  "--ttl is too large (max 2147483647 seconds)");
    }
}

// Rendering is two passes, channel name first and template name second, each replacing every
// occurrence. The order shows when a substituted name itself contains a placeholder, which the two
// short cases below pin down.
TEST(ChannelsTemplateCanvas, TemplateNameIsReplacedAfterTheChannelName) {
    EXPECT_EQ(render_canvas("# {channel.name} ({template.name}) {channel.name}", "design-review",
                            "Sprint Team"),
              "# design-review (Sprint Team) design-review");
    // The first pass puts "x {template.name}" into the canvas, and the second pass then finds that
    // new placeholder, giving "x T".
    EXPECT_EQ(render_canvas("{channel.name}", "x {template.name}", "T"), "x T");
    // The reverse does not happen: by the time the template name brings in "{channel.name}", the
    // channel pass is over, so the text stays as it is.
    EXPECT_EQ(render_canvas("{template.name}", "c", "{channel.name}"), "{channel.name}");
}

// nlohmann::json keeps object members sorted by key, which makes the compact text stable enough to
// compare as a whole. The empty lists still appear as [], while the warning key is left out
// altogether when the roster has none.
TEST(ChannelsTemplateReport, KeysAscendAndTheWarningIsOptional) {
    RosterResolution roster;
    roster.skipped = {{"p", "no live instances"}};
    roster.archived_excluded = {{"q", "k"}};
    const auto plain = build_template_report("id", "T", "ok", false, nlohmann::json::array(),
                                             nlohmann::json::array(), roster);
    EXPECT_EQ(
        nostr::json_compact(plain),
        R"({"archived_excluded":[{"persona_id":"q","pubkey":"k"}],"canvas_applied":false,"channel_id":"id",)"
        R"("member_failures":[],"members_added":[],"skipped":[{"persona_id":"p","reason":"no live instances"}],)"
        R"("status":"ok","template":"T"})");
    roster.warning = "w";
    const auto warned = build_template_report("id", "T", "ok", true, nlohmann::json::array(),
                                              nlohmann::json::array(), roster);
    // The warning sorts first because "archive_state_warning" and "archived_excluded" part at
    // their eighth character, and '_' comes before 'd' in byte order.
    EXPECT_EQ(warned.begin().key(), "archive_state_warning");
    EXPECT_EQ(warned["archive_state_warning"], "w");
}

}  // namespace commands_cases
}  // namespace korvel::cli::channels

namespace korvel::cli::channels {
namespace records_cases {

using nlohmann::json;

// Leaves out id, author, kind and signature, so the readers tested here have to work from the tags
// and the time alone.
json event_with(json tags) {
    return json{{"created_at", 1700000000}, {"tags", std::move(tags)}};
}

// The value of an event's text, read where it lies.
struct EventText {
    explicit EventText(const json& event) : text(event.dump()) {}
    explicit EventText(std::string event) : text(std::move(event)) {}
    // The result is dereferenced unchecked, so the text must be valid JSON; callers pass dump()
    // output or a fixed literal. The value reads from `text`, so this object has to live as long
    // as the value is in use.
    nostr::JsonValue value() const { return *nostr::check_json(text); }
    std::string text;
};

std::optional<std::string> summary_of(const json& event) {
    // The temporary event text is gone once this statement ends, yet the summary is written
    // further down. The helper therefore relies on the summary not pointing back into that text.
    const auto summary = ChannelSummary::from_event(EventText(event).value());
    if (!summary) return std::nullopt;
    std::string text;
    nostr::JsonWriter out(nostr::drain_into_string, &text);
    summary->write(out);
    // The writer passes its output on through the drain function, so it is flushed before `text`
    // is returned; otherwise the end of the JSON could be absent from the string.
    out.flush();
    return text;
}

// The channel's metadata as `channels list` prints it.
std::string metadata_of(const std::string& event) {
    std::string text;
    nostr::JsonWriter out(nostr::drain_into_string, &text);
    // Reading and writing share one statement so that the temporary event text lives until
    // write_metadata has returned. Splitting it in two would leave the record in use after its
    // text is destroyed.
    read_channel_record(EventText(event).value()).write_metadata(out);
    // write_metadata leaves the object open, so the closing brace is added here; without it the
    // result would not parse.
    out.put('}');
    out.flush();
    return text;
}

// Tags are applied in order, each overwriting what an earlier one set. A later tag without a value
// also overwrites: ["t"] after ["t","forum"] turns channel_type back to null, and a bare ["d"]
// removes the id and with it the whole summary. An empty name still counts as a name.
TEST(ChannelSummary, LaterTagsReplaceEarlierOnesAndNeedIdAndName) {
    struct Case {
        const char* what;
        json tags;
        const char* expected;  // compact JSON or "absent"
    };
    // In the long case, name goes from A to B, visibility from public to private, and archived
    // from true to false. The entries 7, [] and [3,"y"] are not usable tags and are passed over
    // without spoiling the rest.
    const Case cases[] = {
        {"id without name gives nothing", json::parse(R"([["d","c1"]])"), "absent"},
        {"no tags member", nullptr, "absent"},
        {"last name wins, markers and archived",
         json::parse(R"([["d","c1"],["name","A"],["name","B"],["public"],["private"],
                         ["archived","true"],["archived","false"],["t","forum"],["t"],["about","x"],
                         7,[],[3,"y"],["topic","tp"],["purpose","pp"]])"),
         R"({"channel_id":"c1","name":"B","channel_type":null,"visibility":"private","archived":false,"about":"x","topic":"tp","purpose":"pp"})"},
        {"archived is case-sensitive; marker may carry more elements",
         json::parse(R"([["d","c2"],["name","n"],["archived","TRUE"],["public","x"]])"),
         R"({"channel_id":"c2","name":"n","channel_type":null,"visibility":"public","archived":false,"about":null,"topic":null,"purpose":null})"},
        {"archived true",
         json::parse(R"([["d","c3"],["name",""],["archived","true"],["t","stream"]])"),
         R"({"channel_id":"c3","name":"","channel_type":"stream","visibility":null,"archived":true,"about":null,"topic":null,"purpose":null})"},
        {"a later d without value clears the id", json::parse(R"([["d","c4"],["name","n"],["d"]])"),
         "absent"},
    };
    for (const auto& c : cases) {
        // A null `tags` here stands for an event that has no tags member at all, which must lead
        // to "absent" and not to a failure.
        const json event = c.tags.is_null() ? json{{"kind", 39000}} : event_with(c.tags);
        const std::string got = summary_of(event).value_or("absent");
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// The opposite rule from ChannelSummary: the first tag of a name decides, so "A" beats "B". The
// "about" tag comes out under the key "description".
TEST(ChannelMetadata, FirstTagCountsAndCreatedAtMustBeANonNegativeInteger) {
    const json tags = json::parse(R"([["name","A"],["name","B"],["d","c1"],["about","desc"]])");
    json event = event_with(tags);
    EXPECT_EQ(metadata_of(event.dump()),
              R"({"channel_id":"c1","created_at":1700000000,"description":"desc","name":"A"})");

    // Anything but a plain non-negative integer becomes 0. 1.0 and 1e3 are whole in value but are
    // floating-point numbers to nlohmann::json, which dumps them as 1.0 and 1000.0, so the reader
    // sees a fraction part and refuses it.
    for (const char* created_at : {"-5", "1.0", "1e3", "\"12\"", "null"}) {
        event["created_at"] = json::parse(created_at);
        EXPECT_EQ(json::parse(metadata_of(event.dump()))["created_at"], 0) << created_at;
    }
    event.erase("created_at");
    EXPECT_EQ(json::parse(metadata_of(event.dump()))["created_at"], 0);
    // Metadata is printed even when nothing useful is there: a missing name or a "d" tag without a
    // value becomes an empty string, where the summary would give no result.
    EXPECT_EQ(metadata_of(R"({"tags":[["d"]]})"),
              R"({"channel_id":"","created_at":0,"description":"","name":""})");
}

// With `exact` the whole name must equal the needle, otherwise the needle may occur anywhere in
// it; both ways ignore ASCII case. Bytes outside ASCII are compared as they are, so an upper-case
// and a lower-case accented E differ.
TEST(ChannelNameMatch, FoldsOnlyAsciiLetters) {
    struct Case {
        const char* name;
        const char* needle;
        bool exact;
        bool expected;
    };
    // The needle is not trimmed: " design" is found in "Team Design", where a space precedes the
    // word, but not in "design". An empty needle occurs in any name, so it matches everything in
    // the non-exact mode.
    const Case cases[] = {
        {"Design-Team", "design", false, true},
        {"Design-Team", "design", true, false},
        {"Design-Team", "design-team", true, true},
        {"\xC3\x89quipe", "\xC3\xA9quipe", false, false},
        {"anything", "", false, true},
        {"Team Design", " design", false, true},
        {"design", " design", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_matches(c.name, c.needle, c.exact), c.expected)
            << c.name << " / " << c.needle;
    }
}

// Stricter than the summary's visibility: ["public","x"] sets that one, yet leaves marked_public
// false here, because a marker tag must have exactly one element. The two marks are separate
// flags, and neither is set by default.
TEST(ChannelVisibilityMarker, CountsOnlySingleWordTags) {
    // The record outlives the event text it was read from, so the checks below look only at its
    // boolean marks, which do not depend on that text.
    auto record = [](const char* tags) {
        return read_channel_record(EventText(event_with(json::parse(tags))).value());
    };
    EXPECT_TRUE(record(R"([["d","x"],["public"]])").marked_public);
    EXPECT_FALSE(record(R"([["public","x"]])").marked_public);
    EXPECT_FALSE(record(R"([["private"]])").marked_public);
    EXPECT_TRUE(record(R"([["private"]])").marked_private);
    EXPECT_FALSE(read_channel_record(EventText(json{{"kind", 39000}}).value()).marked_private);
}

}  // namespace records_cases
}  // namespace korvel::cli::channels

namespace korvel::cli::channels {
namespace roster_cases {

// Keys of the usual 64-digit length, each a single repeated digit so that they are easy to tell
// apart in messages.
const std::string kLive1(64, '1'), kLive2(64, '2'), kArchived(64, '9');

// Stands in for the relay reads that resolve_roster is given. It answers from its fields and logs
// each read in `calls`, so a test can check which reads happened and in what order as well as the
// result.
struct FakeRelay {
    std::map<std::string, std::vector<std::string>> teams;
    std::vector<ResolvedAgent> agents;
    // Starts as a successful read that names no archived agent; the failed read is tested by
    // handing an error straight to finalize_roster_resolution.
    ArchivedOutcome archived = std::vector<std::string>{};
    std::vector<std::string> calls;

    // The three functions capture `this`, so the FakeRelay must outlive the RosterReads it returns
    // and must not be moved meanwhile. Fields set before the functions run are seen by them.
    RosterReads reads() {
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
                // The set hands out the personas sorted and without repeats, which makes the
                // logged scan text predictable.
                for (const auto& w : wanted) names += " " + w;
                calls.push_back("scan" + names);
                // Returns the agents in the order the test set them, whatever was asked for, so
                // tests can check that the result's order does not come from the scan.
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

// Teams are read first, then one scan covers the union of personas, and the archive comes last.
// Repeats are merged among personas, not teams: "squad" is read twice, but alpha, beta, alpha plus
// beta, gamma twice become three names. Members follow persona order although the scan returned
// gamma first, and beta is skipped for want of an agent.
TEST(RosterResolution, RequestedListMergesPersonasAndTeamsWithoutRepeats) {
    FakeRelay relay;
    relay.teams["squad"] = {"beta", "gamma"};
    relay.agents = {{"gamma", kLive2}, {"alpha", kLive1}};
    std::ostringstream warnings;
    auto result = resolve_roster(roster({"alpha", "beta", "alpha"}, {"squad", "squad"}),
                                 relay.reads(), warnings);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(relay.calls, (std::vector<std::string>{"team squad", "team squad",
                                                     "scan alpha beta gamma", "archived"}));
    EXPECT_EQ(result->members, (std::vector<ResolvedAgent>{{"alpha", kLive1}, {"gamma", kLive2}}));
    EXPECT_EQ(result->skipped, (std::vector<SkippedSlug>{{"beta", "no live instances"}}));
    EXPECT_TRUE(warnings.str().empty());
}

// Whether the roster is empty is known only after the teams are read. With no persona wanted,
// neither the agent scan nor the archive read takes place, and empty lists are a success.
TEST(RosterResolution, EmptyRosterReadsNothingElse) {
    FakeRelay relay;
    relay.teams["empty"] = {};
    std::ostringstream warnings;
    auto result = resolve_roster(roster({}, {"empty"}), relay.reads(), warnings);
    ASSERT_TRUE(result);
    EXPECT_EQ(relay.calls, (std::vector<std::string>{"team empty"}));
    EXPECT_TRUE(result->members.empty() && result->skipped.empty() &&
                result->archived_excluded.empty());
    EXPECT_FALSE(result->warning);
}

// The team's error is passed on with its kind kept, and the log proves that nothing was read after
// it. No partial roster is returned.
TEST(RosterResolution, TeamFailureEndsTheResolution) {
    FakeRelay relay;
    std::ostringstream warnings;
    auto result = resolve_roster(roster({"alpha"}, {"missing"}), relay.reads(), warnings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CliError::Kind::NotFound);
    EXPECT_EQ(relay.calls, (std::vector<std::string>{"team missing"}));
}

// Archived agents are taken out before instances are counted. So alpha, with one live and one
// archived key, has a single instance and joins instead of being a duplicate. Beta loses its only
// agent and appears both as an exclusion and as a skip, with a reason that differs from gamma's,
// which had no agent to begin with.
TEST(RosterResolution, ArchivedAgentsAreExcludedAndExplained) {
    std::ostringstream warnings;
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

// Instances are counted per persona, so one key serving several personas is no conflict: alpha
// passes with kLive1. Beta and gamma both have two; beta is named because the check goes through
// the wanted personas in order, not the scan, where gamma comes first. The keys are listed in scan
// order.
TEST(RosterResolution, DuplicateLiveAgentsStopTheCommand) {
    std::ostringstream warnings;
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

// A failed archive read does not stop the command. No agent is filtered out, so even kArchived
// becomes a member, and the fact is reported twice: in the result's `warning` and as one line of
// JSON on the stream.
TEST(RosterResolution, UnreadableArchiveWarnsAndCountsEveryAgentLive) {
    std::ostringstream warnings;
    auto ok = finalize_roster_resolution({"alpha"}, {{"alpha", kArchived}},
                                         std::unexpected(CliError::other("boom")), warnings);
    ASSERT_TRUE(ok);
    const std::string warning =
        "archived-identities snapshot untrusted, proceeding without archive filtering: boom";
    EXPECT_EQ(ok->warning, warning);
    EXPECT_EQ(ok->members, (std::vector<ResolvedAgent>{{"alpha", kArchived}}));
    EXPECT_EQ(warnings.str(), "{\"warning\":\"" + warning + "\"}\n");

    // Without the filter, alpha's archived key counts as live, so two instances are found and the
    // command stops. Here the error is what the caller gets, not a result with a `warning` field.
    std::ostringstream again;
    auto duplicate =
        finalize_roster_resolution({"alpha"}, {{"alpha", kLive1}, {"alpha", kArchived}},
                                   std::unexpected(CliError::other("boom")), again);
    ASSERT_FALSE(duplicate);
    EXPECT_TRUE(duplicate.error().text().starts_with(
        "persona 'alpha' has 2 live instances for this owner (" + kLive1 + ", " + kArchived + ")"));
    // The warning is appended to the error text, telling the reader that one of the two keys may
    // merely be archived. It is still written to the stream, once.
    EXPECT_TRUE(
        duplicate.error().text().ends_with("creating the channel (warning: " + warning + ")"));
    EXPECT_EQ(again.str(), "{\"warning\":\"" + warning + "\"}\n");
}

}  // namespace roster_cases
}  // namespace korvel::cli::channels

namespace korvel::cli::channels {
namespace templates_cases {

// The trailing slash matters: tests append file names directly, and one passes this path itself to
// try reading a directory. KORVEL_SOURCE_DIR has to be defined as a string by the build.
const std::string kFixtures = std::string(KORVEL_SOURCE_DIR) + "/tests/fixtures/templates/";

// Tied to the contents of good.json: four records whose order is kept. The lookup test below
// relies on the same order, so a change to the fixture affects both.
TEST(TemplateStore, GoodStoreLoadsWithDefaultsAndRosterInOrder) {
    auto records = load_templates(kFixtures + "good.json");
    ASSERT_TRUE(records) << records.error().text();
    ASSERT_EQ(records->size(), 4u);

    const auto& sprint = (*records)[0];
    EXPECT_EQ(sprint.name, "Sprint Team");
    EXPECT_EQ(sprint.description, "Sprint planning and review");
    EXPECT_EQ(sprint.channel_type, "forum");
    EXPECT_EQ(sprint.visibility, "private");
    EXPECT_EQ(sprint.canvas_template, "# {channel.name}\nCreated from {template.name}.");
    ASSERT_EQ(sprint.agents.personas.size(), 3u);
    EXPECT_EQ(sprint.agents.personas[2].persona_id, "writer");
    ASSERT_EQ(sprint.agents.teams.size(), 1u);
    EXPECT_EQ(sprint.agents.teams[0].team_id, "core");

    // These two records carry no optional text and no agents. Absent text is reported as no value
    // rather than an empty string, and an absent roster as two empty lists.
    for (const auto* bare : {&(*records)[1], &(*records)[2]}) {
        EXPECT_FALSE(bare->description);
        EXPECT_FALSE(bare->canvas_template);
        EXPECT_TRUE(bare->agents.personas.empty());
        EXPECT_TRUE(bare->agents.teams.empty());
    }
    EXPECT_EQ((*records)[1].channel_type, "stream");
    EXPECT_EQ((*records)[1].visibility, "open");
    // Values are checked when a template is applied, not when it is loaded.
    EXPECT_EQ((*records)[2].channel_type, "Stream");
    EXPECT_EQ((*records)[2].visibility, "Open");
}

// One bad record refuses the whole store, so a good first record does not help. Parsing works on
// text alone and returns a plain string as its error; load_templates puts the path in front.
TEST(TemplateStore, StrictFormatRefusesTheWholeStore) {
    struct Case {
        const char* what;
        const char* text;
        const char* fault;  // expected substring of the description
    };
    // An optional field may be left out, but null is not the same as absent and is refused.
    // Repeated known keys are faults too, although a plain nlohmann::json parse would quietly keep
    // one of them. In the teamId case the unknown key "team" is ignored, so what is reported is
    // the missing field.
    const Case cases[] = {
        {"missing name", R"([{"description":"x"}])", "missing field `name`"},
        {"name twice", R"([{"name":"a","name":"b"}])", "duplicate field `name`"},
        {"personaId twice",
         R"([{"name":"a","agents":{"personas":[{"personaId":"x","personaId":"y"}]}}])",
         "duplicate field `personaId`"},
        {"teams twice", R"([{"name":"a","agents":{"teams":[],"teams":[]}}])",
         "duplicate field `teams`"},
        {"entry without personaId", R"([{"name":"a","agents":{"personas":[{}]}}])",
         "missing field `personaId`"},
        {"entry without teamId", R"([{"name":"a","agents":{"teams":[{"team":"x"}]}}])",
         "missing field `teamId`"},
        {"visibility null", R"([{"name":"a","visibility":null}])", "`visibility`"},
        {"personas null", R"([{"name":"a","agents":{"personas":null}}])", "`personas`"},
        {"name a number", R"([{"name":7}])", "`name`"},
        {"agents an array", R"([{"name":"a","agents":[]}])", "`agents`"},
        {"top-level object", R"({"name":"a"})", "array"},
        {"empty file", "", "parse error"},
        {"trailing text", "[] x", "parse error"},
        {"one bad record among good ones", R"([{"name":"a"},{"name":"b","canvas_template":3}])",
         "`canvas_template`"},
    };
    for (const auto& c : cases) {
        auto records = parse_templates(c.text);
        ASSERT_FALSE(records) << c.what;
        EXPECT_NE(records.error().find(c.fault), std::string::npos)
            << c.what << ": " << records.error();
    }
}

// The strictness about repeats covers known fields only. Unknown keys are passed over with their
// whole value, including repeats nested inside it, so a store with extra members still loads.
TEST(TemplateStore, IgnoresUnknownKeysEvenWhenRepeated) {
    auto records = parse_templates(
        R"([{"name":"a","icon":1,"icon":{"x":1,"x":2},"agents":{"extra":[1],"personas":[{"personaId":"p","note":1}]}}])");
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ((*records)[0].agents.personas[0].persona_id, "p");
}

// The store holds both "Sprint Team" and, in last place, "sprint team". Names are compared with
// ASCII case folded, so even a request spelled exactly like the last one gets the first.
TEST(TemplateStore, LookupFoldsAsciiCaseAndNamesTheAvailableTemplates) {
    const std::string good = kFixtures + "good.json";
    for (const char* request : {"sprint team", "SPRINT TEAM", "Sprint Team"}) {
        auto found = find_template(good, request);
        ASSERT_TRUE(found) << request;
        EXPECT_EQ(found->name, "Sprint Team") << "the first of two equal names wins";
    }

    auto missing = find_template(good, "C");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CliError::Kind::NotFound);
    EXPECT_EQ(missing.error().text(),
              "no channel template named 'C' (available: Sprint Team, Bare, Caps, sprint team)");

    auto none = find_template(kFixtures + "empty.json", "x");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "no channel template named 'x' (available: <none>)");

    const auto accented =
        std::filesystem::temp_directory_path() / "channels_templates_accented.json";
    {
        // The inner block closes the stream, which writes out its buffer, before find_template
        // opens the same file.
        std::ofstream out(accented);
        out << "[{\"name\":\"\xC3\x89quipe\"}]";
    }
    // EXPECT is used for both lookups so that a failed check does not leave the test early and
    // skip the removal of the temporary file.
    EXPECT_FALSE(find_template(accented.string(), "\xC3\xA9quipe")) << "only ASCII letters fold";
    EXPECT_TRUE(find_template(accented.string(), "\xC3\x89QUIPE"));
    std::filesystem::remove(accented);
}

// Three kinds of failure are kept apart: no file at all, with advice on what to do; a path that
// exists but cannot be read as a file; and a file whose content is refused. Each message names the
// path, as users may have chosen it themselves.
TEST(TemplateStore, FileFailuresCarryThePath) {
    const std::string absent = kFixtures + "no-such-store.json";
    auto missing = load_templates(absent);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CliError::Kind::NotFound);
    EXPECT_EQ(missing.error().text(),
              "no channel templates store found at " + absent +
                  " (create a template in Korvel first, or pass --templates-file)");

    auto directory = load_templates(kFixtures);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind(), CliError::Kind::Other);
    // Just the start is compared, since what follows the path is the reason for the failure and
    // its wording is not fixed here.
    EXPECT_TRUE(directory.error().text().starts_with("failed to read " + kFixtures + ": "));

    auto duplicate = load_templates(kFixtures + "duplicate-key.json");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().exit_status(), 4);
    EXPECT_TRUE(duplicate.error().text().starts_with("failed to parse " + kFixtures +
                                                     "duplicate-key.json: "));
}

// Paths may hold bytes that are not UTF-8, but messages must be valid text. Each maximal invalid
// subpart becomes one U+FFFD, and valid characters around it are left alone.
TEST(TemplateStore, MessagesShowOnlyInvalidPathBytesAsReplacementCharacters) {
    const std::string kReplacement = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string name;  // a file name that does not exist
        std::string shown;
    };
    // How many replacements appear depends on how far a sequence is valid. E2 82 is a proper start
    // cut short, so it gives one. C0 can start nothing, so it and AF give two. After ED the next
    // byte must be 80 to 9F, so A0 breaks the sequence at once and ED, A0 and 80 give three.
    const Case cases[] = {
        {"valid UTF-8 unchanged", "caf\xC3\xA9.json", "caf\xC3\xA9.json"},
        {"a stray byte beside a valid character", "caf\xC3\xA9\xFF.json",
         "caf\xC3\xA9" + kReplacement + ".json"},
        {"a lone continuation byte", "\x80\xC3\xA9", kReplacement + "\xC3\xA9"},
        {"a truncated three-byte sequence is one subpart", "\xE2\x82x\xE2\x82\xAC",
         kReplacement + "x\xE2\x82\xAC"},
        {"a truncated sequence at the end", "\xC3\xA9\xF0\x9F\x98", "\xC3\xA9" + kReplacement},
        {"an overlong lead and its continuation are two subparts", "\xC0\xAF",
         kReplacement + kReplacement},
        {"an encoded surrogate is three subparts", "\xED\xA0\x80",
         kReplacement + kReplacement + kReplacement},
        {"a four-byte character survives", "\xF0\x9F\x98\x80\xFE",
         "\xF0\x9F\x98\x80" + kReplacement},
    };
    for (const auto& c : cases) {
        auto missing = load_templates(kFixtures + c.name);
        ASSERT_FALSE(missing) << c.what;
        EXPECT_EQ(missing.error().text(),
                  "no channel templates store found at " + kFixtures + c.shown +
                      " (create a template in Korvel first, or pass --templates-file)")
            << c.what;
    }
}

// The data directory counts only when it is an absolute path; a relative one is treated like an
// unset one and the home directory is used, as the XDG base directory rules have it. With neither
// given there is no default path.
TEST(TemplateStore, DefaultPathFollowsTheDataDirectory) {
    EXPECT_EQ(default_templates_path("/data", "/home/u"),
              "/data/dev.korvel.desktop/templates/channel-templates.json");
    EXPECT_EQ(default_templates_path(nullptr, "/home/u"),
              "/home/u/.local/share/dev.korvel.desktop/templates/channel-templates.json");
    EXPECT_EQ(default_templates_path("relative", "/home/u"),
              "/home/u/.local/share/dev.korvel.desktop/templates/channel-templates.json");
    EXPECT_FALSE(default_templates_path(nullptr, nullptr));
    // A path given explicitly is used exactly as it stands, spaces included, because they can be
    // part of a file name.
    EXPECT_EQ(resolve_templates_path(std::string(" x "), process_env).value(), " x ");
}

}  // namespace templates_cases
}  // namespace korvel::cli::channels

namespace korvel::cli::channels {
namespace agent_records_cases {

using nlohmann::json;

// Made of a letter, not a digit, so that the owner has a distinct upper-case form for the hex case
// test further down.
const std::string kOwner(64, 'a');
const std::string kStranger(64, 'b');

// Builds a record without id or signature, so the lookups are judged on kind, author, tags and
// content. `content` is a json value and not a string so that tests can pass contents of the wrong
// type.
json record(std::uint32_t kind, const std::string& author, json tags, json content) {
    return json{{"kind", kind},
                {"pubkey", author},
                {"tags", std::move(tags)},
                {"content", std::move(content)}};
}

// The "d" tag holds the agent's own public key, which is what ends up in ResolvedAgent; the author
// is the owner who published the record.
json agent(const std::string& d, const std::string& content, const std::string& author = kOwner) {
    return record(kManagedAgentKind, author, json::array({json::array({"d", d})}), content);
}

// A team is looked up by its "d" tag, so one record is enough. Agents are fetched for the owner as
// a whole, because the persona id sits in the content and has to be matched after the answer
// arrives.
TEST(AgentTeamLookup, FilterNamesTeamOwnerKindAndLimit) {
    EXPECT_EQ(nostr::json_compact(team_lookup_filter(kOwner, "core")),
              R"({"#d":["core"],"authors":[")" + kOwner + R"("],"kinds":[30176],"limit":1})");
    EXPECT_EQ(nostr::json_compact(managed_agents_filter(kOwner)),
              R"({"authors":[")" + kOwner + R"("],"kinds":[30177]})");
}

// The answer is checked again for kind and author instead of relying on the filter: a stranger's
// record is passed over even when it comes first. Once an owned team is found, its content can no
// longer cause an error; content that is empty, not JSON or of the wrong type gives an empty list.
TEST(AgentTeamLookup, ReadsPersonaIdsOfTheFirstOwnedTeam) {
    struct Case {
        const char* what;
        json answer;
        std::vector<std::string> expected;
    };
    const json team_tags = json::array({json::array({"d", "core"})});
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

// An answer holding only a stranger's team is the same as an empty one: the team is not found.
// Text that is not JSON, or JSON that is not an array, is a different error, so a broken answer is
// not mistaken for a missing team.
TEST(AgentTeamLookup, MissingTeamAndUnreadableAnswerAreErrors) {
    const json strangers = json::array(
        {record(kAgentTeamKind, kStranger, json::array({json::array({"d", "core"})}), "{}")});
    for (const std::string& body : {std::string("[]"), nostr::json_compact(strangers)}) {
        auto missing = team_personas_from_answer(body, kOwner, "core");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind(), CliError::Kind::NotFound);
        EXPECT_EQ(missing.error().text(), "team 'core' not found for effective owner " + kOwner);
    }
    for (const char* body : {"not json", "{}"}) {
        auto bad = team_personas_from_answer(body, kOwner, "core");
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind(), CliError::Kind::Other);
        EXPECT_TRUE(bad.error().text().starts_with("failed to parse team query response: "))
            << body;
    }
}

// A record that does not fit is skipped without an error, so one bad record cannot spoil the scan.
// Two agents with the same key both stay; merging them is not this step's work.
TEST(ManagedAgentScan, KeepsOwnedAgentsOfWantedPersonasInOrder) {
    const std::string k1(64, '1'), k2(64, '2'), k3(64, '3');
    // Three survive: the first, its repeat and the last. "Writer" fails because personas compare
    // with case. A persona_id given twice is refused even with equal values, but one nested under
    // "extra" does not count as a repeat. Where the first "d" tag is empty or has no value, the
    // later ["d","x"] is not used instead.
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
    // Kept in a named variable because the parsed value reads from this text, which must still
    // exist while the agents are matched.
    const std::string answer = json(events).dump();
    const auto found =
        match_managed_agents(*nostr::check_json(answer), kOwner, {"writer", "reviewer"});
    const std::vector<ResolvedAgent> expected = {{"writer", k1}, {"writer", k1}, {"reviewer", k3}};
    EXPECT_EQ(found, expected);
}

// Hex digits mean the same in either case, so an owner written in capitals must still match
// records authored in lower case.
TEST(ManagedAgentScan, OwnerComparisonIgnoresHexCase) {
    const std::string upper_owner(64, 'A');
    const std::string answer =
        json::array({agent(std::string(64, '1'), R"({"persona_id":"p"})")}).dump();
    EXPECT_EQ(match_managed_agents(*nostr::check_json(answer), upper_owner, {"p"}).size(), 1u);
}

}  // namespace agent_records_cases
}  // namespace korvel::cli::channels

namespace korvel::cli::agents {
namespace archived_cases {

using nlohmann::json;

const std::string kMember(64, 'c');

// Makes a fresh key pair for each object and signs real events with it, so the signature checks
// run on genuine data. Two objects therefore act as two different relays.
struct Snapshot {
    nostr::Keys relay = nostr::Keys::generate();

    nostr::Event sign(nostr::Tags tags, std::uint16_t kind = kArchivedIdentitiesKind) const {
        auto event = nostr::sign_event(relay, 1700000000, kind, std::move(tags), "");
        EXPECT_TRUE(event);
        return *event;
    }
    std::string key() const { return relay.public_key_hex(); }
};

// The archived keys the answer's snapshot names, or why it is not trusted.
std::expected<std::vector<std::string>, CliError> archived_from_answer(std::string_view answer,
                                                                       std::string_view key) {
    std::vector<std::string> archived;
    // Keys arrive one at a time as views and are copied into strings of their own. If the read
    // fails, whatever was collected is dropped and only the error is returned.
    auto read = read_archived_answer(
        answer, key, [&archived](std::string_view value) { archived.emplace_back(value); });
    if (!read) return std::unexpected(read.error());
    return archived;
}

// The reader expects a query answer, which is an array, so the single event is wrapped in
// brackets.
std::expected<std::vector<std::string>, CliError> verify_archived_event(const nostr::Event& event,
                                                                        std::string_view key) {
    return archived_from_answer("[" + nostr::to_json(event) + "]", key);
}

// The key is returned in lower case, whatever its case in the document. A "self" that is not a
// string counts as missing, while a string of the wrong length or with a non-hex character is
// quoted in the message.
TEST(ArchivedSnapshot, RelaySelfMustBe64HexDigits) {
    const std::string upper(64, 'A');
    EXPECT_EQ(relay_key_from_info(R"({"self":")" + upper + R"(","name":"r"})").value(),
              std::string(64, 'a'));

    struct Case {
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {R"({"self":")" + std::string(63, 'a') + R"("})",
         "relay 'self' field is not a valid 64-hex pubkey: " + std::string(63, 'a')},
        {R"({"self":")" + std::string(63, 'a') + R"(g"})",
         "relay 'self' field is not a valid 64-hex pubkey: " + std::string(63, 'a') + "g"},
        {R"({"name":"r"})", "relay info document missing 'self' field"},
        {R"({"self":5})", "relay info document missing 'self' field"},
        {R"(["self"])", "relay info document missing 'self' field"},
        {"<html>", "relay info document is not valid JSON: expected a value at line 1, column 1"},
    };
    for (const auto& c : cases) {
        auto key = relay_key_from_info(c.body);
        ASSERT_FALSE(key) << c.body;
        EXPECT_EQ(key.error().text(), c.message);
        EXPECT_EQ(key.error().exit_status(), 4);
    }
}

// Three of the "p" tags count: extra elements do no harm, a repeat is kept, and capitals stay
// capitals, unlike the relay key above. Values of 63 digits, with a 'g', or absent are skipped
// without making the snapshot invalid. The bare "-" tag is needed for the event to be accepted at
// all.
TEST(ArchivedSnapshot, VerifiedEventGivesValidPValuesAsStored) {
    Snapshot s;
    const std::string upper_member(64, 'D');
    const auto event = s.sign({{"p", kMember},
                               {"-"},
                               {"p", std::string(63, 'c')},
                               {"p", kMember, "x"},
                               {"p", std::string(63, 'c') + "g"},
                               {"p"},
                               {"p", upper_member},
                               {"e", kMember}});
    auto keys = verify_archived_event(event, s.key());
    ASSERT_TRUE(keys) << keys.error().text();
    EXPECT_EQ(*keys, (std::vector<std::string>{kMember, kMember, upper_member}));

    // The second event is valid but names nobody; if it were read instead of the first, or merged
    // with it, the comparison would tell.
    const json answer =
        json::array({nostr::to_json_value(event), nostr::to_json_value(s.sign({{"-"}}))});
    EXPECT_EQ(archived_from_answer(nostr::json_compact(answer), s.key()).value(), *keys)
        << "only the first event counts";
    // No snapshot at all is a success that archives nobody, unlike a snapshot that is present but
    // fails its checks.
    EXPECT_TRUE(archived_from_answer("[]", s.key()).value().empty());
}

// Besides the messages, the cases fix the order of the checks: cheap ones on kind, author and tags
// come before the cryptographic one.
TEST(ArchivedSnapshot, EveryTrustFailureIsAnError) {
    Snapshot s;
    Snapshot other;
    const std::string prefix = "archived-identities event ";

    auto wrong_kind = s.sign({{"-"}}, 13534);
    // The signature is broken as well, yet the expected message speaks of the kind, which shows
    // that the kind is checked first.
    wrong_kind.sig[0] = wrong_kind.sig[0] == '0' ? '1' : '0';
    auto tampered_content = s.sign({{"-"}, {"p", kMember}});
    // Changed after signing, so the stored id no longer matches the hash of the event's fields and
    // the id check fails before the signature is looked at.
    tampered_content.content = "changed";
    auto tampered_sig = s.sign({{"-"}, {"p", kMember}});
    // Here the fields and the id still agree, so verification gets as far as the signature. The
    // replacement digit depends on the old one so that the value really changes.
    tampered_sig.sig[10] = tampered_sig.sig[10] == '0' ? '1' : '0';

    struct Case {
        nostr::Event event;
        std::string message;
    };
    // A bare "-" next to a ["-","x"] is reported as malformed, not as two found, so the form of
    // these tags is judged before their number.
    const Case cases[] = {
        {wrong_kind, prefix + "has wrong kind: 13534"},
        {other.sign({{"-"}}),
         prefix + "author " + other.key() + " does not match relay self " + s.key()},
        {s.sign({{"p", kMember}}), prefix + "must have exactly one NIP-70 '-' tag, found 0"},
        {s.sign({{"-"}, {"-"}}), prefix + "must have exactly one NIP-70 '-' tag, found 2"},
        {s.sign({{"-"}, {"-", "x"}}), prefix + "has a malformed NIP-70 '-' tag (expected arity 1)"},
        {tampered_content, prefix + "failed cryptographic verification: Invalid event ID"},
        {tampered_sig, prefix + "failed cryptographic verification: Invalid signature"},
    };
    for (const auto& c : cases) {
        auto keys = verify_archived_event(c.event, s.key());
        ASSERT_FALSE(keys) << c.message;
        EXPECT_EQ(keys.error().text(), c.message);
        EXPECT_EQ(keys.error().kind(), CliError::Kind::Other);
    }
}

// A text that is not JSON and a JSON event lacking its fields fail at different stages and say so.
// A made-up key is enough, since neither answer gets as far as the author check.
TEST(ArchivedSnapshot, UnreadableAnswersAreErrors) {
    const std::string key(64, 'a');
    auto not_json = archived_from_answer("nope", key);
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().text(),
              "invalid query response: invalid literal at line 1, column 1");
    auto malformed = archived_from_answer(R"([{"kind":13535}])", key);
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().text().starts_with("archived-identities event is malformed: "));
    EXPECT_EQ(nostr::json_compact(archived_snapshot_filter(key)),
              R"({"authors":[")" + key + R"("],"kinds":[13535],"limit":1})");
}

}  // namespace archived_cases
}  // namespace korvel::cli::agents
