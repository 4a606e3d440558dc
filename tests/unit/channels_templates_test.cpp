/*
 * Checks the store of channel templates: parsing its JSON strictly, loading it from a file,
 * finding a template by name and choosing the default path. parse_templates works on text and
 * gives a plain message, while load_templates and find_template take a path and give errors with a
 * kind. Most files are fixtures in the source tree; one is written to the temporary directory and
 * removed again. Several tests compare whole messages, so a change of wording breaks them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/commands/channels/templates.h"

namespace korvel::cli::channels {
namespace {

// The build must define KORVEL_SOURCE_DIR as a string. The closing slash lets file names be
// appended directly.
const std::string kFixtures = std::string(KORVEL_SOURCE_DIR) + "/tests/fixtures/templates/";

TEST(TemplateStore, GoodStoreLoadsWithDefaultsAndRosterInOrder) {
    auto records = load_templates(kFixtures + "good.json");
    ASSERT_TRUE(records) << records.error().text();
    ASSERT_EQ(records->size(), 4u);

    // This refers into the vector held by records, which must stay alive and unchanged while the
    // reference is used.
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

    // An unset description or canvas_template tests false, so a caller must check before reading
    // it. The agent lists are plain containers and are simply empty.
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

TEST(TemplateStore, StrictFormatRefusesTheWholeStore) {
    struct Case {
        const char* what;
        const char* text;
        // A substring is enough because the rest of the text may come from the JSON parser.
        const char* fault;  // expected substring of the description
    };
    // Repeated known keys are refused at each level shown, in the record, in agents and in a
    // persona entry, where a plain JSON parse would quietly keep one value. An explicit null is
    // not the same as an absent key: visibility may be left out but not set to null. One bad
    // record refuses the good ones beside it as well.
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

TEST(TemplateStore, IgnoresUnknownKeysEvenWhenRepeated) {
    // The repeated icon key, and the repeated x inside its value, do no harm because icon is not a
    // known key. The duplicate check applies to known keys and does not reach into ignored values.
    auto records = parse_templates(
        R"([{"name":"a","icon":1,"icon":{"x":1,"x":2},"agents":{"extra":[1],"personas":[{"personaId":"p","note":1}]}}])");
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ((*records)[0].agents.personas[0].persona_id, "p");
}

TEST(TemplateStore, LookupFoldsAsciiCaseAndNamesTheAvailableTemplates) {
    const std::string good = kFixtures + "good.json";
    // The store holds both "Sprint Team" and "sprint team". The request "sprint team" equals the
    // later one exactly, yet the earlier one is returned: file order decides, not the closest
    // spelling.
    for (const char* request : {"sprint team", "SPRINT TEAM", "Sprint Team"}) {
        auto found = find_template(good, request);
        ASSERT_TRUE(found) << request;
        EXPECT_EQ(found->name, "Sprint Team") << "the first of two equal names wins";
    }

    // The whole name must match, so "C" does not find "Caps". The message lists the names in file
    // order, including both spellings of the sprint template.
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
        // The inner block closes the stream, which flushes the text to disk before find_template
        // opens the file.
        std::ofstream out(accented);
        out << "[{\"name\":\"\xC3\x89quipe\"}]";
    }
    EXPECT_FALSE(find_template(accented.string(), "\xC3\xA9quipe")) << "only ASCII letters fold";
    // The accented letter has the same bytes in both names and the rest differs in ASCII case
    // alone, so this one matches.
    EXPECT_TRUE(find_template(accented.string(), "\xC3\x89QUIPE"));
    std::filesystem::remove(accented);
}

TEST(TemplateStore, FileFailuresCarryThePath) {
    const std::string absent = kFixtures + "no-such-store.json";
    auto missing = load_templates(absent);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CliError::Kind::NotFound);
    EXPECT_EQ(missing.error().text(),
              "no channel templates store found at " + absent +
                  " (create a template in Korvel first, or pass --templates-file)");

    // The path exists but is a directory, so the failure is one of reading and has kind Other, not
    // NotFound. The message therefore does not suggest creating a template.
    auto directory = load_templates(kFixtures);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind(), CliError::Kind::Other);
    EXPECT_TRUE(directory.error().text().starts_with("failed to read " + kFixtures + ": "));

    auto duplicate = load_templates(kFixtures + "duplicate-key.json");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().exit_status(), 4);
    EXPECT_TRUE(duplicate.error().text().starts_with("failed to parse " + kFixtures +
                                                     "duplicate-key.json: "));
}

TEST(TemplateStore, MessagesShowOnlyInvalidPathBytesAsReplacementCharacters) {
    // These three bytes are U+FFFD, the replacement character, in UTF-8.
    const std::string kReplacement = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string name;  // a file name that does not exist
        std::string shown;
    };
    // A sequence that starts well but is cut short gives one replacement: E2 82 before 'x', or F0
    // 9F 98 at the end. C0 can never begin a character, so C0 and AF are replaced one by one.
    // After ED the second byte may go up to 9F at most, so ED A0 80 breaks at once and gives three
    // replacements.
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
        // The raw bytes go into the path and only the message is cleaned. The expected text
        // contains kFixtures unchanged, so the source directory's own path must be valid UTF-8.
        auto missing = load_templates(kFixtures + c.name);
        ASSERT_FALSE(missing) << c.what;
        EXPECT_EQ(missing.error().text(),
                  "no channel templates store found at " + kFixtures + c.shown +
                      " (create a template in Korvel first, or pass --templates-file)")
            << c.what;
    }
}

// The first argument is the data directory and the second the home directory. A relative data
// directory is ignored as if it were unset, so the path does not depend on where the command is
// run. With neither given there is no default.
TEST(TemplateStore, DefaultPathFollowsTheDataDirectory) {
    EXPECT_EQ(default_templates_path("/data", "/home/u"),
              "/data/dev.korvel.desktop/templates/channel-templates.json");
    EXPECT_EQ(default_templates_path(nullptr, "/home/u"),
              "/home/u/.local/share/dev.korvel.desktop/templates/channel-templates.json");
    EXPECT_EQ(default_templates_path("relative", "/home/u"),
              "/home/u/.local/share/dev.korvel.desktop/templates/channel-templates.json");
    EXPECT_FALSE(default_templates_path(nullptr, nullptr));
    // A path given by the user is returned as it stands, with its spaces, since they can be part
    // of a file name.
    EXPECT_EQ(resolve_templates_path(std::string(" x "), process_env).value(), " x ");
}

}  // namespace
}  // namespace korvel::cli::channels
