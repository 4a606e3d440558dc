// The registration layer and parser: the option rules every group relies on.
#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "cli/output.h"
#include "cli/parser.h"
#include "cli/registry.h"

namespace korvel::cli {
namespace {

// The enumeration words are matched exactly: "stream" gives Stream, while "Stream" with a capital
// is refused and the failure lists the possible values.
enum class Kind { Stream, Forum };

// Optional fields keep an option that was left out apart from one that was given: a bare `list`
// leaves `limit` empty rather than 0. A flag needs no such state, since absent simply means false.
struct List {
    std::optional<std::uint32_t> limit;
    std::optional<std::int64_t> since;
    bool exact = false;
};
struct Open {
    std::vector<std::string> pubkeys;
};
// The field type decides whether an option is required. The plain string `name` has to be given,
// the optional ones may be left out unless a rule says otherwise, and the plain integer `limit` is
// covered by a default.
struct Create {
    std::string name;
    std::optional<Kind> type;
    std::optional<std::string> templ;
    std::optional<std::uint64_t> ttl;
    bool no_ttl = false;
    std::optional<std::string> owner;
    std::optional<std::string> agent_name;
    std::uint64_t limit = 0;
};
struct Inspect {
    std::string path;
};
struct ProtectSet {
    std::string id;
};
struct Fetch {};
using Parsed = std::variant<std::monostate, List, Open, Create, Inspect, ProtectSet>;

// A local verb that keeps its parsed options in `parsed`.
template <class Options>
auto keep(Parsed& parsed) {
    // Holds `parsed` by reference, so the variant must outlive the registered verb. The missing
    // client parameter is what makes the verb local, and storing the options replaces whatever
    // alternative the variant held before.
    return [&parsed](const Options& options, const RunContext&) -> std::expected<void, CliError> {
        parsed = options;
        return {};
    };
}

// A relay verb: it takes the run's client.
std::expected<void, CliError> fetch(const Fetch&, KorvelClient&, const RunContext&) {
    return {};
}

void register_test(Group& group, Parsed& parsed) {
    auto& list = group.subcommand<List>("list", "List things", keep<List>(parsed));
    // The field is 32 bits wide and unsigned, which sets the accepted range: 4294967295 parses,
    // 4294967296 is too large, and "-1" already fails on its first character.
    list.option("--limit", &List::limit).help("Maximum number of results to return");
    // Signed, so negative values are legal, but they must be written `--since=-5`. As a separate
    // word, "-5" is taken for an option and the value counts as missing.
    list.option("--since", &List::since);
    list.flag("--exact", &List::exact);

    auto& open = group.subcommand<Open>("open", "Open things", keep<Open>(parsed));
    // Without a value name the placeholder follows the option name, as in `--limit <LIMIT>`. Here
    // messages read `--pubkey <PUBKEYS>`.
    open.option("--pubkey", &Open::pubkeys).value_name("PUBKEYS");

    auto& create = group.subcommand<Create>("create", "Create a thing", keep<Create>(parsed));
    create.option("--name", &Create::name);
    // The field is optional, yet leaving out `--type` fails unless `--template` is present. The
    // order of the pairs is the order in which help and failures list the possible values.
    create.option("--type", &Create::type, {{"stream", Kind::Stream}, {"forum", Kind::Forum}})
        .required_unless("--template");
    create.option("--template", &Create::templ);
    // The conflict is declared on this side alone but holds for either order on the command line,
    // and the message names `--ttl` first both times.
    create.option("--ttl", &Create::ttl).conflicts_with("--no-ttl");
    create.flag("--no-ttl", &Create::no_ttl);
    // One-way rule: `--owner o` alone fails and names `--agent-name <AGENT_NAME>` as missing,
    // while `--agent-name` declares no need of its own.
    create.option("--owner", &Create::owner).needs("--agent-name");
    create.option("--agent-name", &Create::agent_name);
    // The default is given as text and ends up in the integer field as 50. It also frees the user
    // from supplying an option whose field is not optional.
    create.option("--limit", &Create::limit).default_value("50");
    create.examples(
        {"korvel test create --name a --type stream", "korvel test create --template t"});

    auto& inspect = group.subcommand<Inspect>("inspect", "Inspect a pack", keep<Inspect>(parsed));
    inspect.positional("PATH", &Inspect::path).help("Pack directory");

    auto& protect = group.group("protect", "Protection rules");
    // The alias fills the same option, so `--id a --repo b` counts as using `--id` twice, and a
    // failure caused by `--repo` names `--id <ID>`.
    protect.subcommand<ProtectSet>("set", "Set a rule", keep<ProtectSet>(parsed))
        .option("--id", &ProtectSet::id)
        .hidden_alias("--repo");

    // Registered by function pointer. Its client parameter is what sets `needs_client` on the
    // chosen verb.
    group.subcommand<Fetch>("fetch", "Fetch things", &fetch);
}

// A small command tree for one parse: a root with the `--relay` option and a `test` group filled
// in on demand. A test calls parse() first, which sets `chosen`, and then value(), which runs that
// verb so that its options land in `parsed`. The callbacks capture `this`, so a harness must stay
// where it was built.
struct Harness {
    CommandSpec root;
    ChosenVerb chosen;
    // Empty until the `test` node is expanded, then kept for the life of the harness rather than
    // for the expanding call alone.
    std::unique_ptr<Group> group;
    Parsed parsed;
    std::string relay;
    std::map<std::string, std::string> env;

    Harness() {
        root.name = "korvel";
        root.about = "Root about";
        // The builder is a local that writes into `root`. What it registered is read from there
        // after the constructor returns.
        CommandBuilder<Harness> top(root);
        // The sources rank as command line, then environment, then default. A variable set to the
        // empty string counts as absent and gives the default.
        top.option("--relay", &Harness::relay)
            .default_value("http://localhost:3000")
            .env("RELAY_URL");
        // Values arrive in one list per option, matched by position: `values[0]` belongs to
        // `root.options[0]`, which is `--relay`. A second root option would need its own store
        // call here.
        root.finish = [this](const std::vector<std::vector<std::string>>& values) {
            root.options[0].store(this, values[0]);
        };
        CommandSpec& node = root.add_subcommand("test", "Test group");
        // Registration waits until the parser expands the node, and it fills the node passed in as
        // `self`.
        node.expand = [this](CommandSpec& self) {
            group = std::make_unique<Group>(self, chosen);
            register_test(*group, parsed);
        };
    }

    ParseOutcome parse(std::vector<std::string> args) {
        // Variables are looked up in the `env` map and not in the process environment, so a
        // RELAY_URL set in the shell cannot change a result.
        return parse_command_line(root, args,
                                  [this](const std::string& name) -> std::optional<std::string> {
                                      auto it = env.find(name);
                                      if (it == env.end()) return std::nullopt;
                                      return it->second;
                                  });
    }

    // Runs the chosen local verb and returns the options it was given.
    template <class T>
    const T& value() {
        Output out = Output::capture();
        const EnvLookup no_env = [](const std::string&) { return std::optional<std::string>(); };
        // The verb is run below with a null client, which is right only for a verb that takes
        // none.
        EXPECT_FALSE(chosen.needs_client);
        // After a failed parse there may be nothing to run. `parsed` then still holds monostate,
        // and the std::get below throws instead of returning stale options.
        if (chosen.run)
            (void)chosen.run(nullptr, RunContext{OutputFormat::Json, out, stdin, no_env});
        // The reference points into `parsed`. It survives further value() calls for the same type,
        // because those assign to the alternative already held.
        return std::get<T>(parsed);
    }
};

TEST(CliParser, RefusesWhatTheOptionRulesForbid) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // part of the failure text
    };
    // Values joined by "=" reach the number reader, so "--limit=-1" fails as a bad digit. Detached
    // words that start with a hyphen are stopped earlier, as a missing value.
    const Case cases[] = {
        {{"test", "list", "--limit", "0x10"},
         "invalid value '0x10' for '--limit <LIMIT>': invalid digit"},
        {{"test", "list", "--limit", " 5"}, "invalid digit found in string"},
        {{"test", "list", "--limit=-1"}, "invalid digit found in string"},
        {{"test", "list", "--limit=-0"}, "invalid digit found in string"},
        {{"test", "list", "--limit", "+"}, "invalid digit found in string"},
        {{"test", "list", "--limit", "4294967296"}, "number too large to fit in target type"},
        {{"test", "list", "--limit", ""}, "cannot parse integer from empty string"},
        {{"test", "list", "--since", "1e3"}, "invalid digit found in string"},
        {{"test", "list", "--limit", "1", "--limit", "2"},
         "'--limit <LIMIT>' cannot be used multiple times"},
        {{"test", "list", "--exact=true"}, "unexpected value 'true' for '--exact' found"},
        {{"test", "list", "--exact", "--exact"}, "'--exact' cannot be used multiple times"},
        {{"test", "list", "--limit"},
         "a value is required for '--limit <LIMIT>' but none was supplied"},
        {{"test", "list", "--limit", "--exact"}, "a value is required for '--limit <LIMIT>'"},
        // A value that begins with a hyphen and goes on must be joined by "=".
        {{"test", "list", "--since", "-5"}, "a value is required for '--since <SINCE>'"},
        {{"test", "create", "--name", "-h"}, "a value is required for '--name <NAME>'"},
        {{"test", "open", "--pubkey", "-x"}, "a value is required for '--pubkey <PUBKEYS>'"},
        {{"test", "protect", "set", "--repo", "-r"}, "a value is required for '--id <ID>'"},
        {{"test", "list", "-l", "5"}, "unexpected argument '-l' found"},
        {{"test", "list", "stray"}, "unexpected argument 'stray' found"},
        {{"test", "list", "--relay", "x"}, "tip: '--relay' belongs before the command name 'test'"},
        {{"test", "nope"}, "unrecognized subcommand 'nope'"},
        {{"test", "create", "--name", "a"},
         "the following required arguments were not provided:\n  --type <TYPE>"},
        {{"test", "create", "--type", "stream"},
         "required arguments were not provided:\n  --name <NAME>"},
        {{"test", "create", "--name", "a", "--type", "Stream"},
         "invalid value 'Stream' for '--type <TYPE>'\n  [possible values: stream, forum]"},
        {{"test", "create", "--name", "a", "--template", "t", "--no-ttl", "--ttl", "5"},
         "the argument '--ttl <TTL>' cannot be used with '--no-ttl'"},
        {{"test", "create", "--name", "a", "--template", "t", "--ttl", "5", "--no-ttl"},
         "the argument '--ttl <TTL>' cannot be used with '--no-ttl'"},
        {{"test", "create", "--name", "a", "--template", "t", "--owner", "o"},
         "required arguments were not provided:\n  --agent-name <AGENT_NAME>"},
        {{"test", "inspect"}, "required arguments were not provided:\n  <PATH>"},
        {{"test", "inspect", "a", "b"}, "unexpected argument 'b' found"},
        {{"test", "protect", "set"}, "required arguments were not provided:\n  --id <ID>"},
        {{"--relay"}, "a value is required for '--relay <RELAY>'"},
        {{"--relay", "x"}, "a subcommand is required but one was not provided"},
        {{"help", "test", "nope"}, "unrecognized subcommand 'nope'"},
    };
    for (const auto& c : cases) {
        // A fresh harness for each case keeps the chosen verb and stored options of one command
        // line out of the next.
        Harness h;
        ParseOutcome outcome = h.parse(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Failure) << joined;
        // Matches a part of the text, so the cases do not depend on what surrounds the message.
        EXPECT_NE(outcome.text.find(c.expected), std::string::npos) << joined << "\n"
                                                                    << outcome.text;
    }
}

TEST(CliParser, ReadsValuesIntoTheSubcommandFields) {
    Harness h;
    ASSERT_EQ(h.parse({"test", "list", "--limit=010", "--since=-5", "--exact"}).kind,
              ParseOutcome::Kind::Parsed);
    EXPECT_EQ(h.value<List>().limit, 10u);  // plain decimal, not octal
    EXPECT_EQ(h.value<List>().since, -5);
    EXPECT_TRUE(h.value<List>().exact);
    EXPECT_EQ(h.relay, "http://localhost:3000");

    Harness bare;
    ASSERT_EQ(bare.parse({"test", "list"}).kind, ParseOutcome::Kind::Parsed);
    EXPECT_FALSE(bare.value<List>().limit);
    EXPECT_FALSE(bare.value<List>().exact);

    Harness max;
    // The largest value that fits in 32 bits, the counterpart of the refused 4294967296.
    ASSERT_EQ(max.parse({"test", "list", "--limit", "4294967295"}).kind,
              ParseOutcome::Kind::Parsed);
    EXPECT_EQ(max.value<List>().limit, 4294967295u);
}

TEST(CliParser, RepeatableOptionTakesOneValuePerUse) {
    Harness h;
    // A comma does not split a value: "b,c" stays one entry. A lone "-" is accepted as a separate
    // word, while "-h" and "--" need the "=" to be read as values.
    ASSERT_EQ(h.parse({"test", "open", "--pubkey", "a", "--pubkey=b,c", "--pubkey", "-",
                       "--pubkey=-h", "--pubkey=--"})
                  .kind,
              ParseOutcome::Kind::Parsed);
    EXPECT_EQ(h.value<Open>().pubkeys, (std::vector<std::string>{"a", "b,c", "-", "-h", "--"}));

    Harness none;
    ASSERT_EQ(none.parse({"test", "open"}).kind, ParseOutcome::Kind::Parsed);
    EXPECT_TRUE(none.value<Open>().pubkeys.empty());

    Harness extra;
    // Each use takes exactly one value, so "b" is left over as a positional that `open` does not
    // have.
    EXPECT_EQ(extra.parse({"test", "open", "--pubkey", "a", "b"}).kind,
              ParseOutcome::Kind::Failure);
}

TEST(CliParser, AppliesDefaultsEnumerationsAndRequiredUnless) {
    Harness h;
    ASSERT_EQ(h.parse({"test", "create", "--name", "x", "--type", "forum", "--ttl", "7"}).kind,
              ParseOutcome::Kind::Parsed);
    const Create& create = h.value<Create>();
    EXPECT_EQ(create.type, Kind::Forum);
    EXPECT_EQ(create.ttl, 7u);
    EXPECT_EQ(create.limit, 50u);

    Harness templ;
    // An empty name still counts as given, so the required `--name` is satisfied, and `--template`
    // lifts the need for `--type`.
    ASSERT_EQ(templ.parse({"test", "create", "--name", "", "--template", "t"}).kind,
              ParseOutcome::Kind::Parsed);
    EXPECT_FALSE(templ.value<Create>().type);
    EXPECT_EQ(templ.value<Create>().templ, "t");
}

TEST(CliParser, PositionalsNestedGroupsAndDoubleDash) {
    Harness h;
    // After the bare "--" a word is positional even if it starts with hyphens, so "--odd-dir"
    // becomes the path and not an unknown option.
    ASSERT_EQ(h.parse({"test", "inspect", "--", "--odd-dir"}).kind, ParseOutcome::Kind::Parsed);
    EXPECT_EQ(h.value<Inspect>().path, "--odd-dir");

    Harness nested;
    ASSERT_EQ(nested.parse({"test", "protect", "set", "--id", "r"}).kind,
              ParseOutcome::Kind::Parsed);
    EXPECT_EQ(nested.value<ProtectSet>().id, "r");
}

TEST(CliParser, AHiddenAliasFillsItsOptionButStaysOutOfHelp) {
    Harness alias;
    ASSERT_EQ(alias.parse({"test", "protect", "set", "--repo=r"}).kind, ParseOutcome::Kind::Parsed);
    EXPECT_EQ(alias.value<ProtectSet>().id, "r");

    Harness twice;
    // Both spellings feed one option that takes a single value, so the second use is a repeat.
    EXPECT_EQ(twice.parse({"test", "protect", "set", "--id", "a", "--repo", "b"}).kind,
              ParseOutcome::Kind::Failure);

    Harness help;
    ParseOutcome page = help.parse({"test", "protect", "set", "--help"});
    ASSERT_EQ(page.kind, ParseOutcome::Kind::Help);
    EXPECT_NE(page.text.find("--id <ID>"), std::string::npos) << page.text;
    EXPECT_EQ(page.text.find("--repo"), std::string::npos) << page.text;
}

TEST(CliParser, EnvironmentFallsBackOnlyWhenTheOptionIsAbsent) {
    Harness from_env;
    from_env.env["RELAY_URL"] = "http://env";
    ASSERT_EQ(from_env.parse({"test", "list"}).kind, ParseOutcome::Kind::Parsed);
    EXPECT_EQ(from_env.relay, "http://env");

    Harness flag_wins;
    flag_wins.env["RELAY_URL"] = "http://env";
    ASSERT_EQ(flag_wins.parse({"--relay", "http://flag", "test", "list"}).kind,
              ParseOutcome::Kind::Parsed);
    EXPECT_EQ(flag_wins.relay, "http://flag");

    Harness empty;
    empty.env["RELAY_URL"] = "";
    ASSERT_EQ(empty.parse({"test", "list"}).kind, ParseOutcome::Kind::Parsed);
    EXPECT_EQ(empty.relay, "http://localhost:3000");
}

TEST(CliParser, BareCommandsFailWithTheirShortHelp) {
    Harness bare_root;
    ParseOutcome root = bare_root.parse({});
    EXPECT_EQ(root.kind, ParseOutcome::Kind::Failure);
    // With no arguments the whole failure text is the root's short help, without an error sentence
    // of its own.
    EXPECT_EQ(root.text, render_help(bare_root.root, false));

    Harness env_root;
    // A relay from the environment means the root is no longer bare: the failure becomes the
    // missing-subcommand message instead of the help.
    env_root.env["RELAY_URL"] = "http://env";
    ParseOutcome with_env = env_root.parse({});
    EXPECT_NE(with_env.text.find("a subcommand is required"), std::string::npos);

    Harness group;
    // Options given to the root do not count for the group. `test` has received nothing itself and
    // so still answers with its short help.
    ParseOutcome bare_group = group.parse({"--relay", "x", "test"});
    EXPECT_EQ(bare_group.kind, ParseOutcome::Kind::Failure);
    EXPECT_TRUE(bare_group.text.starts_with("Test group\n\nUsage: korvel test <COMMAND>"))
        << bare_group.text;
}

TEST(CliParser, HelpRequestsAndExamples) {
    Harness h;
    // `--type` and `--template` are both missing here, but the help request wins over the required
    // checks.
    ParseOutcome help = h.parse({"test", "create", "--name", "x", "--help"});
    ASSERT_EQ(help.kind, ParseOutcome::Kind::Help);
    // The usage line spells out `--name` because it is required unconditionally. `--type`,
    // required only under a condition, stays within [OPTIONS].
    EXPECT_TRUE(help.text.starts_with(
        "Create a thing\n\nUsage: korvel test create [OPTIONS] --name <NAME>"))
        << help.text;
    EXPECT_TRUE(
        help.text.ends_with("\n\nExamples:\n  korvel test create --name a --type stream\n  korvel "
                            "test create --template t"));
    EXPECT_NE(help.text.find("[default: 50]"), std::string::npos);
    EXPECT_NE(help.text.find("[possible values: stream, forum]"), std::string::npos);

    Harness sub;
    ParseOutcome via_command = sub.parse({"help", "test", "inspect"});
    ASSERT_EQ(via_command.kind, ParseOutcome::Kind::Help);
    EXPECT_NE(via_command.text.find("Arguments:\n  <PATH>  Pack directory"), std::string::npos)
        << via_command.text;

    Harness listing;
    ParseOutcome group = listing.parse({"test", "-h"});
    ASSERT_EQ(group.kind, ParseOutcome::Kind::Help);
    // Commands appear in order of registration, padded to the longest name: "inspect" has 7
    // letters, so with two spaces between, "list" is followed by five.
    EXPECT_NE(group.text.find("Commands:\n  list     List things\n  open     Open things"),
              std::string::npos)
        << group.text;
}

TEST(CliParser, AVerbTakesTheClientOnlyWhenItsSignatureDoes) {
    Harness relay;
    ASSERT_EQ(relay.parse({"test", "fetch"}).kind, ParseOutcome::Kind::Parsed);
    // The verb is not run. Parsing alone must settle whether a client is needed, so that a caller
    // can know it beforehand.
    EXPECT_TRUE(relay.chosen.needs_client);
    Harness local;
    ASSERT_EQ(local.parse({"test", "open"}).kind, ParseOutcome::Kind::Parsed);
    EXPECT_FALSE(local.chosen.needs_client);
}

}  // namespace
}  // namespace korvel::cli
