/*
 * Feeds persona texts through the frontmatter splitter, the YAML reader and the persona parser,
 * and compares the values or the exact error text. Most tests assemble a text with persona_text
 * and reduce the result to one string with outcome, so a success and a refusal are compared alike.
 * The later tests check that size, nesting and alias limits hold, and where in the text they
 * trigger. The only shared data are constants, so the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <string>

#include "persona/persona.h"
#include "persona/yaml_document.h"

namespace korvel::persona {
namespace {

// The frontmatter must end in a line feed, because the closing delimiter has to start a line.
std::string persona_text(const std::string& frontmatter, const std::string& body = "Prompt") {
    return "---\n" + frontmatter + "---\n" + body;
}

const std::string kRequired = "name: a\ndisplay_name: A\ndescription: d\n";

// The parse error's message, or "ok".
std::string outcome(const std::string& text) {
    auto parsed = parse_persona_md(text);
    return parsed ? "ok" : parsed.error().message();
}

TEST(PersonaFiles, SplitsFrontmatterFromBody) {
    struct Case {
        std::string text;
        std::string frontmatter;
        std::string body;
    };
    // The line feed before the closing delimiter is dropped, but a carriage return stays, as in
    // "a: 1\r". After the delimiter one line ending goes and further blank lines belong to the
    // body; a lone carriage return is kept. Lines such as "----" and "--- x" do not close the
    // block.
    const Case cases[] = {
        {"---\na: 1\n---\nbody\n", "a: 1", "body\n"},
        {"---\r\na: 1\r\n---\r\nbody", "a: 1\r", "body"},
        {"---\na: 1\n---", "a: 1", ""},
        {"---\na: 1\n---\rX", "a: 1", "\rX"},
        {"---\na: 1\n----\nb: 2\n--- x\n---\n\nbody  ", "a: 1\n----\nb: 2\n--- x", "\nbody  "},
        {"---\n\n---\n", "", ""},
    };
    for (const auto& c : cases) {
        auto split = split_frontmatter(c.text);
        ASSERT_TRUE(split) << c.text;
        EXPECT_EQ(split->first, c.frontmatter) << c.text;
        EXPECT_EQ(split->second, c.body) << c.text;
    }
    // The opening delimiter must be the very first bytes and a line of its own, so a byte order
    // mark, a blank line or a trailing space all spoil it. Two delimiters with no line between
    // them are refused, while one empty line between them is accepted above.
    const std::string missing[] = {
        "\xEF\xBB\xBF---\na: 1\n---\n",
        "\n---\na: 1\n---\n",
        " ---\na\n---\n",
        "----\na\n---\n",
        "--- \na\n---\n",
        "---\na: 1\n",
        "---\ra\n---\n",
        "---\n---\nbody",
        "--",
        "",
    };
    for (const auto& text : missing) {
        auto split = split_frontmatter(text);
        ASSERT_FALSE(split) << text;
        EXPECT_EQ(split.error().message(), "missing `---` frontmatter delimiters");
    }
}

TEST(PersonaFiles, SizeBoundsAreInclusiveAndFrontmatterComesFirst) {
    // The required lines take 39 bytes, so the comment line has 1048536 x's between '#' and the
    // line feed. Together that is 1048577 bytes, one over the limit until the split drops the last
    // line feed.
    std::string fill = "#" + std::string(kMaxFrontmatterBytes - kRequired.size() - 1, 'x') + "\n";
    std::string frontmatter = kRequired + fill;  // the split drops the last line feed
    ASSERT_EQ(frontmatter.size() - 1, kMaxFrontmatterBytes);
    EXPECT_EQ(outcome(persona_text(frontmatter)), "ok");
    EXPECT_EQ(outcome(persona_text(frontmatter + "#\n")), "frontmatter exceeds 1048576 bytes");
    std::string body(kMaxBodyBytes, 'b');
    EXPECT_EQ(outcome(persona_text(kRequired, body)), "ok");
    EXPECT_EQ(outcome(persona_text(kRequired, body + "b")), "body exceeds 262144 bytes");
    // Both parts are too large here, and the frontmatter is the one reported.
    EXPECT_EQ(outcome(persona_text(frontmatter + "#\n", body + "b")),
              "frontmatter exceeds 1048576 bytes");
}

TEST(PersonaFiles, RefusalsCarryTheReaderTextAndPosition) {
    const std::string unknown_list =
        "expected one of `name`, `display_name`, `avatar`, `description`, `version`, `author`, "
        "`skills`, `mcp_servers`, `subscribe`, `respond_to`, `triggers`, `model`, `runtime`, "
        "`temperature`, `max_context_tokens`, `thread_replies`, `broadcast_replies`, `hooks`";
    // Errors of the YAML reader and of field types carry this prefix; a missing required field is
    // reported without it.
    const std::string yaml = "failed to parse YAML frontmatter: ";
    struct Case {
        std::string frontmatter;
        std::string message;
    };
    // An error in a value points at the value: "thread_replies: " takes 16 characters, so `yes` is
    // at column 17. `respond_to` and `triggers` name one field, hence the duplicate. `yes` and
    // `on` are plain strings here, and `<<` is an ordinary unknown key. In the last cases a null
    // name counts as missing and a blank one as empty, but a missing display_name is reported
    // before a blank name, so presence is checked for the fields before content.
    const Case cases[] = {
        {"\n", yaml + "EOF while parsing a value"},
        {"# only a comment\n", yaml + "EOF while parsing a value"},
        {kRequired + "--- \nname: b\n",
         yaml + "deserializing from YAML containing more than one document is not supported"},
        {"nmae: a\n", yaml + "unknown field `nmae`, " + unknown_list},
        {kRequired + "Name: b\n",
         yaml + "unknown field `Name`, " + unknown_list + " at line 4 column 1"},
        {kRequired + "<<: {model: x}\n",
         yaml + "unknown field `<<`, " + unknown_list + " at line 4 column 1"},
        {kRequired + "name: b\n", yaml + "duplicate field `name` at line 4 column 1"},
        {kRequired + "triggers: {}\nrespond_to: {}\n",
         yaml + "duplicate field `triggers` at line 5 column 1"},
        {"- a\n- b\n", yaml + "invalid type: sequence, expected struct Frontmatter"},
        {"hello\n", yaml + "invalid type: string \"hello\", expected struct Frontmatter"},
        {"thread_replies: yes\n" + kRequired,
         yaml + "thread_replies: invalid type: string \"yes\", expected a boolean at line 1 column "
                "17"},
        {kRequired + "triggers:\n  mentions: on\n",
         yaml + "triggers.mentions: invalid type: string \"on\", expected a boolean at line 5 "
                "column 13"},
        {kRequired + "broadcast_replies: \"true\"\n",
         yaml + "broadcast_replies: invalid type: string \"true\", expected a boolean at line 4 "
                "column 20"},
        {kRequired + "max_context_tokens: \"5\"\n",
         yaml + "max_context_tokens: invalid type: string \"5\", expected u64 at line 4 column 21"},
        {kRequired + "max_context_tokens: -1\n",
         yaml + "max_context_tokens: invalid type: integer `-1`, expected u64 at line 4 column 21"},
        {kRequired + "max_context_tokens: 18446744073709551616\n",
         yaml + "max_context_tokens: invalid type: integer `18446744073709551616`, expected u64 at "
                "line 4 column 21"},
        {kRequired + "temperature: 1e999\n",
         yaml + "temperature: invalid type: string \"1e999\", expected f64 at line 4 column 14"},
        {kRequired + "temperature: 0x10\n",
         yaml + "temperature: invalid type: integer `0x10`, expected f64 at line 4 column 14"},
        {kRequired + "skills: ~\n",
         yaml + "skills: invalid type: unit value, expected a sequence at line 4 column 9"},
        {kRequired + "skills: [[a]]\n",
         yaml + "skills[0]: invalid type: sequence, expected a string at line 4 column 10"},
        {kRequired + "mcp_servers:\n  - name: s\n",
         yaml + "mcp_servers[0]: missing field `command` at line 5 column 5"},
        {kRequired + "mcp_servers:\n  -\n",
         yaml + "mcp_servers[0]: missing field `name` at line 5 column 4"},
        {kRequired + "mcp_servers: [x]\n",
         yaml + "mcp_servers[0]: invalid type: string \"x\", expected struct McpServerConfig at "
                "line 4 column 15"},
        {kRequired + "mcp_servers: [{name: a, command: b, name: c}]\n",
         yaml + "mcp_servers[0]: duplicate field `name` at line 4 column 37"},
        {kRequired + "hooks: {on_boot: x}\n",
         yaml + "hooks: unknown field `on_boot`, expected one of `on_start`, `on_stop`, "
                "`on_message` at line 4 column 9"},
        {kRequired + "hooks: [x]\n",
         yaml + "hooks: invalid type: sequence, expected struct Hooks at line 4 column 8"},
        {kRequired + "triggers: 5\n",
         yaml +
             "triggers: invalid type: integer `5`, expected struct RespondTo at line 4 column 11"},
        {kRequired + "? [a]\n: b\n",
         yaml + "invalid type: sequence, expected field identifier at line 4 column 3"},
        {kRequired + "model: *nowhere\n", yaml + "unknown anchor at line 4 column 8"},
        {kRequired + "model: [\n",
         yaml.substr(0, yaml.size())},  // syntax error: prefix checked below
        {"description: d\ndisplay_name: D\n", "missing required field: name"},
        {"name: ~\ndisplay_name: D\ndescription: d\n", "missing required field: name"},
        {"name:\ndisplay_name: D\ndescription: d\n", "missing required field: name"},
        {"name: \"\"\ndisplay_name: D\ndescription: d\n", "missing required field: name (empty)"},
        {"name: \"\xE3\x80\x80 \"\ndisplay_name: D\ndescription: d\n",
         "missing required field: name (empty)"},
        {"name: \" \"\ndescription: d\n", "missing required field: display_name"},
        {"name: a\ndisplay_name: D\ndescription: \" \"\n",
         "missing required field: description (empty)"},
    };
    for (const auto& c : cases) {
        std::string message = outcome(persona_text(c.frontmatter));
        // The case that expects the bare prefix is the syntax error; its wording is left open, but
        // some text must follow.
        if (c.message == yaml) {
            EXPECT_TRUE(message.starts_with(yaml) && message.size() > yaml.size()) << message;
        } else {
            EXPECT_EQ(message, c.message) << c.frontmatter;
        }
    }
}

TEST(PersonaFiles, ValueFormsFollowTheCoreSchema) {
    // String fields keep the text as written, so 1.0 and 42 stay "1.0" and "42". A null leaves the
    // avatar unset, but inside a list or in `env` it is the text "~". Unknown keys are ignored
    // under `respond_to` and in a server entry, though not at the top level or in `hooks`. A key
    // repeated in `env` takes its last value, where a repeated field is an error.
    const std::string text = persona_text(
        kRequired +
            "version: 1.0\n"
            "author: 42\n"
            "avatar: ~\n"
            "skills:\n"
            "subscribe: [~, '', null]\n"
            "respond_to: {keywords: [yes, ~], all_messages: FALSE, extra: [1]}\n"
            "model: &m true\n"
            "runtime: *m\n"
            "temperature: 1\n"
            "max_context_tokens: +0o17\n"
            "thread_replies: True\n"
            "hooks: {on_start: '', on_stop: ~}\n"
            "mcp_servers:\n"
            "  - {name: ~, command: , args: [a, ''], env: {K: 1, K: 2, L: ~}, x: y, <<: z}\n",
        "\nKeep  \n");
    auto parsed = parse_persona_md(text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    const PersonaConfig& p = *parsed;
    EXPECT_EQ(p.version, "1.0");
    EXPECT_EQ(p.author, "42");
    EXPECT_FALSE(p.avatar);
    EXPECT_TRUE(p.skills.empty());
    EXPECT_EQ(p.subscribe, (std::vector<std::string>{"~", "", "null"}));
    ASSERT_TRUE(p.triggers);
    EXPECT_EQ(p.triggers->keywords, (std::vector<std::string>{"yes", "~"}));
    EXPECT_EQ(p.triggers->all_messages, false);
    EXPECT_FALSE(p.triggers->mentions);
    EXPECT_EQ(p.model, "true");
    EXPECT_EQ(p.runtime, "true");
    EXPECT_EQ(p.temperature, 1.0);
    // +0o17 is octal: 8 + 7 = 15.
    EXPECT_EQ(p.max_context_tokens, 15u);
    EXPECT_EQ(p.thread_replies, true);
    EXPECT_FALSE(p.broadcast_replies);
    EXPECT_EQ(p.prompt, "\nKeep  \n");
    // Unset fields such as avatar and broadcast_replies are left out, while an empty skills list
    // is written as []. The keys come out sorted by name.
    EXPECT_EQ(
        persona_json(p).dump(),
        "{\"author\":\"42\",\"description\":\"d\",\"display_name\":\"A\",\"hooks\":{\"on_start\":"
        "\"\"},"
        "\"max_context_tokens\":15,\"mcp_servers\":[{\"args\":[\"a\",\"\"],\"command\":\"\","
        "\"env\":{\"K\":\"2\",\"L\":\"~\"},\"name\":\"~\"}],\"model\":\"true\",\"name\":\"a\","
        "\"prompt\":\"\\nKeep  "
        "\\n\",\"runtime\":\"true\",\"skills\":[],\"subscribe\":[\"~\",\"\",\"null\"],"
        "\"temperature\":1.0,\"thread_replies\":true,\"triggers\":{\"all_messages\":false,"
        "\"keywords\":[\"yes\",\"~\"]},\"version\":\"1.0\"}");

    auto minimal = parse_persona_md(
        persona_text(kRequired + "temperature: .NaN\nsubscribe:\nhooks: {}\ntriggers: {}\n"));
    ASSERT_TRUE(minimal);
    // JSON has no NaN, so the temperature becomes null. An empty `subscribe:` is left out like an
    // unset one, but empty hooks and triggers still appear as objects.
    EXPECT_EQ(
        persona_json(*minimal).dump(),
        "{\"description\":\"d\",\"display_name\":\"A\",\"hooks\":{},\"mcp_servers\":[],\"name\":"
        "\"a\","
        "\"prompt\":\"Prompt\",\"skills\":[],\"temperature\":null,\"triggers\":{\"keywords\":[]}}");
}

TEST(PersonaFiles, AliasesAreBoundedNotExpanded) {
    // Nine levels of nine-fold aliases stand for 387,420,489 scalars.
    std::string laughs = "x: &a0 [lol]\n";
    for (int level = 1; level <= 9; ++level) {
        std::string prev = "*a" + std::to_string(level - 1);
        laughs += "x" + std::to_string(level) + ": &a" + std::to_string(level) + " [" + prev;
        for (int i = 1; i < 9; ++i) laughs += ", " + prev;
        laughs += "]\n";
    }
    auto document = yaml::read_document(laughs);
    ASSERT_FALSE(document);
    EXPECT_EQ(yaml::error_text(document.error()), "repetition limit exceeded at line 6 column 40");
    // None of these keys is a persona field, yet the limit is what gets reported, so it applies
    // before the fields are looked at.
    EXPECT_EQ(outcome(persona_text(laughs)),
              "failed to parse YAML frontmatter: repetition limit exceeded at line 6 column 40");

    std::string deep =
        kRequired + "skills: " + std::string(200, '[') + std::string(200, ']') + "\n";
    // The first bracket is at column 9, so column 136 is the 128th. With the mapping around the
    // list that makes 129 levels.
    EXPECT_EQ(outcome(persona_text(deep)),
              "failed to parse YAML frontmatter: recursion limit exceeded at line 4 column 136");
    // Neither 100 nor 40 brackets would reach the limit alone. The error shows that an alias adds
    // the depth of what it stands for to the depth at which it is used.
    std::string deep_alias = "a: &x " + std::string(100, '[') + std::string(100, ']') +
                             "\nb: " + std::string(40, '[') + "*x" + std::string(40, ']') + "\n";
    auto aliased = yaml::read_document(deep_alias);
    ASSERT_FALSE(aliased);
    EXPECT_EQ(aliased.error().message, "recursion limit exceeded");
}

TEST(PersonaFiles, AliasesAreBoundedInTheBytesTheyStandFor) {
    // A 20,000-byte text repeated through aliases: 52 repeats fit in the
    // 1 MiB the aliases of a document may add, the 53rd does not, whether
    // the alias stands for a list item, a mapping or a mapping's value.
    const std::string big(20000, 'A');
    // Writes `line` count times after `first`. A "{}" in it is replaced by the index, giving B0,
    // B1 and so on, so the env keys differ; lines without one are repeated unchanged.
    auto repeated = [](const std::string& first, const std::string& line, int count) {
        std::string text = first;
        for (int i = 0; i < count; ++i) {
            std::string item = line;
            if (auto at = item.find("{}"); at != std::string::npos) {
                item.replace(at, 2, std::to_string(i));
            }
            text += item;
        }
        return text;
    };
    struct Case {
        std::string frontmatter;
        std::string outcome;
    };
    const std::string limit = "failed to parse YAML frontmatter: repetition limit exceeded at ";
    const Case cases[] = {
        {kRequired + repeated("subscribe:\n  - &x " + big + "\n", "  - *x\n", 52), "ok"},
        {kRequired + repeated("subscribe:\n  - &x " + big + "\n", "  - *x\n", 53),
         limit + "line 58 column 5"},
        {kRequired +
             repeated("mcp_servers:\n  - &s {name: n, command: " + big + "}\n", "  - *s\n", 53),
         limit + "line 58 column 5"},
        {kRequired + repeated("mcp_servers:\n  - name: n\n    command: c\n    env:\n      A: &v " +
                                  big + "\n",
                              "      B{}: *v\n", 53),
         limit + "line 61 column 12"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Names a failing case by its index, since its text runs to more than 20,000 bytes.
        EXPECT_EQ(outcome(persona_text(cases[i].frontmatter)), cases[i].outcome) << "case " << i;
    }
}

}  // namespace
}  // namespace korvel::persona
