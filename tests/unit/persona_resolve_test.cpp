/*
 * Checks how a loaded pack becomes the final settings of its personas and how those are printed.
 * Small builders make packs in memory, so no files are read; the tests pass them through the name
 * checks and then the resolver, and compare the outcome with exact values. Merging of defaults and
 * decimal formatting are also tested by themselves, since the resolved values depend on them. The
 * inspect test skips resolving and fills the resolved structs by hand, which keeps its expected
 * text independent of the merge rules.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cli/commands/pack.h"
#include "core/decimal.h"
#include "persona/merge.h"
#include "persona/resolve.h"

namespace korvel::persona {
namespace {

using nlohmann::json;

LoadedPersona persona_named(std::string name) {
    LoadedPersona persona;
    // Has to come before the next line, which moves the name away. The path shows up in the error
    // messages that the name tests compare.
    persona.path = "/packs/p/" + name + ".md";
    persona.name = std::move(name);
    persona.display_name = "D";
    persona.description = "d";
    return persona;
}

LoadedPack pack_of(std::vector<LoadedPersona> personas) {
    LoadedPack pack;
    pack.manifest.id = "p";
    pack.manifest.name = "Pack";
    pack.manifest.version = "2.0";
    // Keeps the given order. resolve_first takes the front element, and the duplicate check
    // reports the later of two equal names.
    pack.personas.assign(personas.begin(), personas.end());
    return pack;
}

// Reduces the name check to one string, "ok" or the bare message, so each case is a single
// comparison.
std::string resolve_outcome(std::vector<LoadedPersona> personas) {
    const LoadedPack pack = pack_of(std::move(personas));
    auto names = PackResolver(pack).check_names();
    return names ? "ok" : names.error().message();
}

// The pack's first persona as `pack inspect` resolves it.
ResolvedPersona resolve_first(const LoadedPack& pack) {
    PackResolver resolver(pack);
    // A plain EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. Resolving therefore goes on even after a failed check.
    EXPECT_TRUE(resolver.check_names());
    return resolver.resolve(pack.personas.front());
}

TEST(PersonaResolve, MergeTakesPersonaValuesWholeAndFallsBack) {
    const json defaults = json::parse(
        R"({"model":"p:m","temperature":0.5,"subscribe":["d"],"triggers":{"keywords":["k"]},)"
        R"("max_context_tokens":10,"thread_replies":false})");
    struct Case {
        json persona;
        std::optional<json> defaults;
        std::string expected;  // model|temperature|limit|subscribe|triggers|thread|broadcast
    };
    // Writes "-" for an absent value, which keeps it apart from an empty list, shown as []. Flags
    // are letters, upper case for true: M mentions, A all messages, T thread replies, B broadcast
    // replies. "M[\"k\"]a|tb" thus means mentions on, one keyword and the other three off.
    auto summary = [](const BehavioralConfig& c) {
        std::string out = c.model.value_or("-") + "|" +
                          (c.temperature ? core::plain_decimal(*c.temperature) : "-") + "|" +
                          (c.max_context_tokens ? std::to_string(*c.max_context_tokens) : "-") +
                          "|";
        out += c.subscribe ? json(*c.subscribe).dump() : "-";
        out += "|";
        out += c.triggers
                   ? std::string(c.triggers->mentions ? "M" : "m") +
                         json(c.triggers->keywords).dump() + (c.triggers->all_messages ? "A" : "a")
                   : "-";
        return out + "|" + (c.thread_replies ? "T" : "t") + (c.broadcast_replies ? "B" : "b");
    };
    // The merge picks a value before its type is checked. A persona's null falls back to the
    // default, but a value of the wrong type does not: model 5 ends as "-", not "p:m". Objects are
    // replaced whole, so {"mentions":false} loses the default keyword and gives m[]a. Inside a
    // list only the strings survive: ["a",1,"b"] becomes ["a","b"]. With nothing set, thread
    // replies are on and broadcast replies off.
    const Case cases[] = {
        {json::object(), std::nullopt, "-|-|-|-|-|Tb"},
        {json::object(), defaults, "p:m|0.5|10|[\"d\"]|M[\"k\"]a|tb"},
        {json::parse(R"({"triggers":{"mentions":false},"subscribe":[],"temperature":null})"),
         defaults, "p:m|0.5|10|[]|m[]a|tb"},
        {json::parse(R"({"subscribe":"x","model":5,"max_context_tokens":-1})"), defaults,
         "-|0.5|-|-|M[\"k\"]a|tb"},
        {json::parse(R"({"subscribe":["a",1,"b"],"max_context_tokens":1.5,"temperature":1})"),
         std::nullopt, "-|1|-|[\"a\",\"b\"]|-|Tb"},
        {json::parse(R"({"triggers":{"mentions":"x","keywords":"y","all_messages":true}})"),
         std::nullopt, "-|-|-|-|M[]A|Tb"},
        {json::parse(R"({"thread_replies":null,"broadcast_replies":true})"), defaults,
         "p:m|0.5|10|[\"d\"]|M[\"k\"]a|tB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summary(resolve_persona_config(c.persona, c.defaults)), c.expected)
            << c.persona.dump();
    }
    // When one side is not an object there is nothing to merge key by key: a non-object persona
    // yields the defaults, and non-object defaults yield the persona unchanged.
    EXPECT_EQ(merge_behavioral_config(json(3), defaults), defaults);
    EXPECT_EQ(merge_behavioral_config(json::object({{"a", 1}}), json(3)), json::object({{"a", 1}}));
    // A null is filled only if the defaults have something better. Here both hold null for "a", so
    // the key stays as null instead of vanishing.
    EXPECT_EQ(merge_behavioral_config(json::parse(R"({"a":null,"b":2})"),
                                      json::parse(R"({"a":null,"c":3})")),
              json::parse(R"({"a":null,"b":2,"c":3})"));
}

TEST(PersonaResolve, NameChecksStopAtTheFirstFailure) {
    EXPECT_EQ(resolve_outcome({}), "failed to parse manifest: pack contains zero personas");
    // Same name but another path, so the expected message proves that the second file is blamed
    // and not the first.
    auto second = persona_named("a");
    second.path = "/packs/p/second.md";
    EXPECT_EQ(resolve_outcome({persona_named("a"), second}),
              "invalid file /packs/p/second.md: duplicate persona name \"a\"");
    // 71 characters long and with a forbidden dot, so it breaks two rules. The expected message
    // fixes the order: characters are checked before length.
    std::string long_bad = std::string(70, 'x') + ".";
    EXPECT_EQ(resolve_outcome({persona_named(long_bad)}),
              "invalid file /packs/p/" + long_bad + ".md: persona name \"" + long_bad +
                  "\" contains invalid characters (allowed: [a-zA-Z0-9_-])");
    EXPECT_EQ(resolve_outcome({persona_named("caf\xC3\xA9")}),
              "invalid file /packs/p/caf\xC3\xA9.md: persona name \"caf\xC3\xA9\" contains invalid "
              "characters (allowed: [a-zA-Z0-9_-])");
    // One over the limit. The case below has the 64-character name that still passes, and shows
    // that "A" and "a" count as different names.
    std::string long_name(65, 'a');
    EXPECT_EQ(resolve_outcome({persona_named(long_name)}), "invalid file /packs/p/" + long_name +
                                                               ".md: persona name \"" + long_name +
                                                               "\" exceeds 64 characters (got 65)");
    EXPECT_EQ(resolve_outcome(
                  {persona_named(std::string(64, 'a')), persona_named("A"), persona_named("a")}),
              "ok");
}

TEST(PersonaResolve, ModelEnvironmentServersAndInstructions) {
    struct Case {
        std::optional<std::string> model;
        std::optional<std::string> runtime;
        std::string display;  // provider|model
        std::string env;
    };
    // The model text is split at its first colon, so "a:b:c" gives provider a and model b:c, and
    // spaces are kept. An empty provider shows as absent, yet its variable is still set to
    // nothing. Only the exact runtime "korvel-agent" selects the KORVEL_AGENT_ names;
    // "Korvel-Agent" gets the TALVO_ ones. Without a model no variable is set.
    const Case cases[] = {
        {"anthropic:claude", std::nullopt, "anthropic|claude",
         "TALVO_PROVIDER=anthropic,TALVO_MODEL=claude,"},
        {"a:b:c", "korvel-agent", "a|b:c", "KORVEL_AGENT_MODEL=b:c,KORVEL_AGENT_PROVIDER=a,"},
        {":m", std::nullopt, "-|m", "TALVO_PROVIDER=,TALVO_MODEL=m,"},
        {"p:", "Korvel-Agent", "p|", "TALVO_PROVIDER=p,TALVO_MODEL=,"},
        {"  ", "korvel-agent", "-|-", "KORVEL_AGENT_MODEL=  ,"},
        {" p:m", std::nullopt, " p|m", "TALVO_PROVIDER= p,TALVO_MODEL=m,"},
        {"solo", std::nullopt, "-|solo", "TALVO_MODEL=solo,"},
        {std::nullopt, "korvel-agent", "-|-", ""},
    };
    for (const auto& c : cases) {
        auto persona = persona_named("a");
        persona.model = c.model;
        persona.runtime = c.runtime;
        const ResolvedPersona r = resolve_first(pack_of({persona}));
        EXPECT_EQ(r.provider.value_or("-") + "|" + r.model.value_or("-"), c.display) << *c.model;
        std::string env;
        // Joined in the order of r.env, so the test also fixes the sequence: provider first for
        // TALVO_, model first for KORVEL_AGENT_.
        for (const auto& [name, value] : r.env) env += name + "=" + value + ",";
        EXPECT_EQ(env, c.env);
    }

    auto persona = persona_named("a");
    persona.temperature = 1.0;
    persona.max_context_tokens = 200000;
    persona.runtime = "korvel-agent";
    // The persona's own servers replace the pack's of the same name, a later
    // one an earlier one, and fall in among them by name.
    persona.mcp_servers = {McpServerConfig{"b", "own", {}, {}},
                           McpServerConfig{"e", "late", {}, {}},
                           McpServerConfig{"0", "first", std::vector<std::string>{"x"}, {}},
                           McpServerConfig{"e", "later", {}, EnvMap{{"K", "v"}}}};
    // Hooks with no entry set resolve to no hooks at all, as checked below.
    persona.hooks = HooksData{};
    LoadedPack pack = pack_of({persona});
    pack.instructions = "\n  Be brief. \n\n";
    // Entries that cannot be used are left out without failing the pack: c has a numeric command
    // and d is not an object. Within a, the number 2 is dropped from the arguments and A from the
    // environment, since neither is a string. The pack's b gives way to the persona's own.
    pack.mcp_json = json::parse(
        R"({"mcpServers":{"b":{"command":"pack"},"a":{"command":"x","args":["1",2,"3"],"env":{"Z":"z","A":1,"B":"b"}},)"
        R"("c":{"command":7},"d":[]}})");
    const ResolvedPersona r = resolve_first(pack);
    EXPECT_EQ(r.version, "2.0");
    EXPECT_EQ(r.instructions, "Be brief.");
    EXPECT_FALSE(r.hooks);
    EXPECT_TRUE(r.triggers.mentions);
    std::vector<std::string> servers;
    for (const auto& server : r.mcp_servers) {
        servers.push_back(server->name + ":" + server->command + json(server->args).dump() +
                          json(server->env).dump());
    }
    EXPECT_EQ(servers,
              (std::vector<std::string>{R"(0:first["x"][])", R"(a:x["1","3"][["B","b"],["Z","z"]])",
                                        R"(b:own[][])", R"(e:later[][["K","v"]])"}));
    // These two variables keep the TALVO_ prefix even though the runtime is korvel-agent; without
    // a model there are no others.
    EXPECT_EQ(r.env, (EnvVars{{"TALVO_TEMPERATURE", "1"}, {"TALVO_CONTEXT_LIMIT", "200000"}}));

    pack.instructions = " \n\t";
    LoadedPersona hooked = pack.personas[0];
    // An empty string is still a set hook, unlike the unset one above, so the hooks must survive
    // resolving.
    hooked.hooks = HooksData{"", std::nullopt, std::nullopt};
    pack.personas[0] = std::move(hooked);
    const ResolvedPersona blank = resolve_first(pack);
    EXPECT_FALSE(*blank.instructions);
    ASSERT_TRUE(blank.hooks);
    EXPECT_EQ(blank.hooks->on_start, "");
}

TEST(PersonaResolve, DecimalTextIsShortestWithoutExponent) {
    // The text must be the fewest digits that read back as the same double. 0.1 + 0.2 is not the
    // double nearest to 0.3, so it needs all 17 digits. Negative zero keeps its sign, and large or
    // tiny values are padded with zeros: 1e-308 has 307 of them between the point and the 1.
    const std::pair<double, std::string> cases[] = {
        {1.0, "1"},
        {0.7, "0.7"},
        {-0.0, "-0"},
        {1e21, "1000000000000000000000"},
        {1.5e-7, "0.00000015"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {1e-300 * 1e-8, "0." + std::string(307, '0') + "1"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(core::plain_decimal(value), text) << value;
}

TEST(PersonaResolve, InspectTextIsExact) {
    struct {
        std::vector<ResolvedPersona> personas;
    } pack;
    // What `pack inspect` prints for the pack: its lines, then each persona's.
    auto inspect_text = [&pack] {
        std::string text = cli::pack::summary_text("Demo", "demo", "1.0", pack.personas.size());
        for (const auto& persona : pack.personas) text += cli::pack::persona_text(persona);
        return text;
    };
    ResolvedPersona full;
    full.name = "helper";
    full.display_name = "Helper";
    full.description = "Helps";
    full.provider = "anthropic";
    full.model = "claude";
    full.temperature = 0.7;
    full.max_context_tokens = 1000;
    full.subscribe = {"general", "dev"};
    full.triggers = ResolvedTriggers{true, {"a\"b", "tab\there", "it's", "e\xCC\x81"}, true};
    full.mcp_servers = {ResolvedMcpServer{"s", "c", {}, {}}};
    full.skills = {"x", "y"};
    full.avatar = "https://a/p.png";
    // 78 + 3 = 81 characters but 84 bytes. That is over the limit of 80, so 77 characters and
    // "..." are shown.
    full.system_prompt = std::string(78, 'p') + "\xC3\xA9\xC3\xA9\xC3\xA9";
    full.env = {{"TALVO_MODEL", "claude"}, {"TALVO_TEMPERATURE", "0.7"}};
    ResolvedPersona bare;
    bare.name = "bare";
    bare.display_name = "Bare";
    bare.description = "Nothing";
    bare.model = "m";
    // With every trigger off the Triggers line is left out, as are the lines for the other unset
    // fields. Thread and broadcast replies are printed regardless.
    bare.triggers = ResolvedTriggers{false, {}, false};
    // 13 characters: two words of 5, two line feeds and a carriage return. Line feeds are shown as
    // spaces, while the carriage return stays.
    bare.system_prompt = "line1\nline2\r\n";
    pack.personas = {full, bare};
    EXPECT_EQ(
        inspect_text(),
        "Pack: Demo (demo)\n"
        "Version: 1.0\n"
        "Personas: 2\n"
        "\n"
        "  helper\n"
        "    Display: Helper\n"
        "    Description: Helps\n"
        "    Model: anthropic:claude\n"
        "    Temperature: 0.7\n"
        "    Max context tokens: 1000\n"
        "    Subscribe: general, dev\n"
        "    Triggers: mentions + keywords [\"a\\\"b\", \"tab\\there\", \"it's\", \"e\\u{301}\"] + all_messages\n"
        "    Thread replies: true\n"
        "    Broadcast replies: false\n"
        "    MCP servers: 1\n"
        "    Skills: x, y\n"
        "    Avatar: https://a/p.png\n"
        "    System prompt: 81 chars (" +
            std::string(77, 'p') +
            "...)\n"
            "    Env vars: TALVO_MODEL=claude, TALVO_TEMPERATURE=0.7\n"
            "\n"
            "  bare\n"
            "    Display: Bare\n"
            "    Description: Nothing\n"
            "    Model: m\n"
            "    Thread replies: true\n"
            "    Broadcast replies: false\n"
            "    System prompt: 13 chars (line1 line2\r )\n"
            "\n");
    pack.personas = {bare};
    // Exactly 80 characters in 82 bytes, so it must appear uncut. A limit counted in bytes would
    // shorten it and fail here.
    pack.personas[0].system_prompt = std::string(78, 'p') + "\xC3\xA9\xC3\xA9";
    EXPECT_NE(
        inspect_text().find("System prompt: 80 chars (" + pack.personas[0].system_prompt + ")\n"),
        std::string::npos);
}

}  // namespace
}  // namespace korvel::persona
