/*
 * Builds small packs on disk and checks how they are loaded, merged, bounded in size and
 * validated. Each test fills a TempPack with a manifest, personas and side files, then passes its
 * root to load_pack or validate_pack; the build must be complete before that call, since both read
 * the disk. Failure tests compare whole messages, including the path as the loader reports it.
 * Other tests use identity() and the budget to show that repeated content is stored once, which
 * plain equality could not reveal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "persona/pack.h"
#include "persona/resolve.h"
#include "persona/validate.h"

namespace korvel::persona {
namespace {

namespace fs = std::filesystem;

// A temporary directory holding a pack ("pack") and things beside it
// ("outside"), removed at the end of the test.
class TempPack {
  public:
    // mkdtemp overwrites the X characters in place, so it needs a mutable buffer. The base is made
    // canonical because loaded paths and escape messages hold resolved paths; with a temporary
    // directory reached through a link, the expected strings would otherwise differ.
    TempPack() {
        std::string pattern = (fs::temp_directory_path() / "korvel-pack-XXXXXX").string();
        base_ = fs::canonical(::mkdtemp(pattern.data()));
        fs::create_directories(root() / ".plugin");
        fs::create_directories(base_ / "outside");
    }
    // Pack and outside share one base, so a single removal covers both. remove_all deletes
    // symbolic links themselves and does not follow them.
    ~TempPack() { fs::remove_all(base_); }

    fs::path root() const { return base_ / "pack"; }
    fs::path outside() const { return base_ / "outside"; }
    // Joins without normalizing, so docs/./i.md keeps its dot and can be compared with messages
    // that repeat the entry as written.
    std::string at(const std::string& relative) const { return (root() / relative).string(); }

    // Creates parent directories and replaces an existing file. The temporary stream closes at the
    // end of its statement, so the content is on disk before a loader opens the file.
    void write(const std::string& relative, const std::string& content) const {
        fs::path path = root() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // The extra text lands just before the closing brace, so it must be empty or start with a
    // comma.
    void manifest(const std::string& rest) const {
        write(".plugin/plugin.json", R"({"id":"p","name":"Pack","version":"1")" + rest + "}");
    }
    // The name goes into the YAML as given, so a caller that wants quotes supplies them. Extra
    // frontmatter must end in a newline, or the closing dashes would join its last line.
    void persona(const std::string& relative, const std::string& name,
                 const std::string& extra = "", const std::string& body = "Prompt") const {
        write(relative, "---\nname: " + name + "\ndisplay_name: D\ndescription: d\n" + extra +
                            "---\n" + body);
    }

  private:
    fs::path base_;
};

std::string load_outcome(const fs::path& root) {
    auto pack = load_pack(root);
    return pack ? "ok" : pack.error().message();
}

// The expected message is a function, not a string, because the temporary path is known only once
// the case's pack exists.
TEST(PersonaPack, LoadFailuresNameThePathAsTheLoaderSawIt) {
    struct Case {
        std::function<void(const TempPack&)> build;
        std::function<std::string(const TempPack&)> message;
    };
    // Lambdas below capture this by reference, which holds because they run before the test
    // function returns.
    const std::string personas = R"(,"personas":["a.md"])";
    const Case cases[] = {
        {[](const TempPack& p) { fs::remove_all(p.root() / ".plugin"); },
         [](const TempPack& p) { return "manifest not found at " + p.at(".plugin/plugin.json"); }},
        {[](const TempPack& p) { fs::create_directories(p.root() / ".plugin/plugin.json"); },
         [](const TempPack& p) {
             // A directory at the manifest path counts as found and fails at the read, so the
             // message differs from the missing case.
             return "failed to read " + p.at(".plugin/plugin.json") + ": Is a directory";
         }},
        {[](const TempPack& p) {
             p.write(".plugin/plugin.json", R"({"id":"  ","name":"n","version":"1"})");
         },
         [](const TempPack&) {
             // The loader puts its own prefix before the text that the manifest parser reports.
             return std::string("failed to parse manifest: missing required field: id (empty)");
         }},
        {[](const TempPack& p) {
             // The target is a valid manifest, so its location is the sole reason for the refusal.
             std::ofstream(p.outside() / "plugin.json") << R"({"id":"p","name":"n","version":"1"})";
             fs::create_symlink(p.outside() / "plugin.json", p.root() / ".plugin/plugin.json");
         },
         [](const TempPack& p) {
             // The message names the link's target, not the link inside the pack.
             return "path escapes pack root: " + (p.outside() / "plugin.json").string();
         }},
        {[](const TempPack& p) { p.manifest(R"(,"personas":["../x.md"])"); },
         [](const TempPack&) { return std::string("path traversal rejected: ../x.md"); }},
        {[](const TempPack& p) {
             // This entry would normalize to the existing a.md inside the pack, yet it is refused:
             // a parent step is rejected by its spelling, not by where it leads.
             p.manifest(R"(,"personas":["a/../a.md"])");
             p.persona("a.md", "a");
         },
         [](const TempPack&) { return std::string("path traversal rejected: a/../a.md"); }},
        {[](const TempPack& p) { p.manifest(R"(,"personas":["/etc/x.md"])"); },
         [](const TempPack&) { return std::string("path traversal rejected: /etc/x.md"); }},
        {[](const TempPack& p) { p.manifest(R"(,"personas":["missing.md"])"); },
         [](const TempPack& p) { return "persona file not found: " + p.at("missing.md"); }},
        {[](const TempPack& p) { p.manifest(R"(,"personas":[""])"); },
         [](const TempPack& p) {
             // An empty entry leads to the pack root itself, which exists but is a directory.
             return "failed to read " + p.root().string() + ": Is a directory";
         }},
        {[&](const TempPack& p) {
             p.manifest(personas);
             std::ofstream(p.outside() / "a.md")
                 << "---\nname: a\ndisplay_name: D\ndescription: d\n---\n";
             fs::create_symlink(p.outside() / "a.md", p.root() / "a.md");
         },
         [](const TempPack& p) {
             return "path escapes pack root: " + (p.outside() / "a.md").string();
         }},
        {[&](const TempPack& p) {
             p.manifest(personas);
             // The header that persona() writes takes 47 bytes, so the file has 47 + 1310920 =
             // 1310967 bytes.
             p.persona("a.md", "a", "", std::string(kMaxPackFileBytes, 'x'));
         },
         [](const TempPack& p) {
             return "invalid file " + p.at("a.md") +
                    ": file too large: 1310967 bytes (max 1310920)";
         }},
        {[&](const TempPack& p) {
             p.manifest(personas);
             std::string head = "---\nname: a\ndisplay_name: D\ndescription: d\n---\n";
             // One byte over the limit: the head takes 47 bytes and the body 1310874, together
             // 1310921.
             p.write("a.md", head + std::string(kMaxPackFileBytes + 1 - head.size(), 'x'));
         },
         [](const TempPack& p) {
             return "invalid file " + p.at("a.md") +
                    ": file too large: 1310921 bytes (max 1310920)";
         }},
        {[&](const TempPack& p) {
             p.manifest(personas);
             std::string head = "---\nname: a\ndisplay_name: D\ndescription: d\n---\n";
             // Exactly at the file limit, so the size check passes and the separate body limit
             // refuses the 1310873 bytes that follow the head. Together with the case above this
             // fixes the order of the two checks.
             p.write("a.md", head + std::string(kMaxPackFileBytes - head.size(), 'x'));
         },
         [](const TempPack& p) {
             return "invalid file " + p.at("a.md") + ": body exceeds 262144 bytes";
         }},
        {[&](const TempPack& p) {
             p.manifest(personas);
             // The body ends in a lone byte E9, which opens a longer UTF-8 sequence that never
             // continues.
             p.persona("a.md", "a", "", "caf\xE9");
         },
         [](const TempPack& p) {
             return "failed to read " + p.at("a.md") + ": stream did not contain valid UTF-8";
         }},
        {[&](const TempPack& p) {
             p.manifest(personas);
             // An ordinary open of a FIFO for reading waits for a writer, so without the type
             // check this case could hang. A failed ASSERT leaves just the lambda, and the load
             // below still runs.
             ASSERT_EQ(::mkfifo(p.at("a.md").c_str(), 0600), 0);
         },
         [](const TempPack& p) { return "invalid file " + p.at("a.md") + ": not a regular file"; }},
        // A device is refused by its type before it is opened: this one
        // would fail to open.
        {[&](const TempPack& p) {
             p.manifest(personas);
             ASSERT_EQ(::mknod(p.at("a.md").c_str(), S_IFCHR | 0600, ::makedev(0, 0)), 0);
         },
         [](const TempPack& p) { return "invalid file " + p.at("a.md") + ": not a regular file"; }},
        {[&](const TempPack& p) {
             p.manifest(personas);
             // The alias refers to the sequence it stands in, whose anchor is not yet usable.
             // Lines count from after the opening dashes, so name, display_name and description
             // are 1 to 3 and this is 4; the asterisk is its 8th character.
             p.persona("a.md", "a", "x: &a [*a]\n");
         },
         [](const TempPack& p) {
             return "invalid file " + p.at("a.md") +
                    ": failed to parse YAML frontmatter: unknown anchor at line 4 column 8";
         }},
        {[&](const TempPack& p) {
             // An instructions file named in the manifest must exist, whereas packs that name none
             // load without one.
             p.manifest(R"(,"personas":["a.md"],"pack_instructions":"docs/./i.md")");
             p.persona("a.md", "a");
         },
         [](const TempPack& p) {
             return "invalid file " + p.at("docs/./i.md") +
                    ": pack_instructions file not found: docs/./i.md";
         }},
        {[&](const TempPack& p) {
             p.manifest(personas);
             p.persona("a.md", "a");
             // The manifest does not name this path; instructions.md is picked up by default, so a
             // directory there fails the load.
             fs::create_directories(p.root() / "instructions.md");
         },
         [](const TempPack& p) {
             return "failed to read " + p.at("instructions.md") + ": Is a directory";
         }},
        {[&](const TempPack& p) {
             p.manifest(personas);
             p.persona("a.md", "a");
             std::ofstream(p.outside() / "secret") << "secret";
             fs::create_symlink(p.outside() / "secret", p.root() / "instructions.md");
         },
         [](const TempPack& p) {
             return "path escapes pack root: " + (p.outside() / "secret").string();
         }},
        {[&](const TempPack& p) {
             p.manifest(personas);
             p.persona("a.md", "a");
             // The content is malformed on purpose: getting the escape message rather than a parse
             // error shows that location is checked before the text is parsed.
             std::ofstream(p.outside() / "mcp.json") << "{not json";
             fs::create_symlink(p.outside() / "mcp.json", p.root() / ".mcp.json");
         },
         [](const TempPack& p) {
             return "path escapes pack root: " + (p.outside() / "mcp.json").string();
         }},
        {[&](const TempPack& p) {
             p.manifest(R"(,"personas":["a.md"],"mcp_config":"conf/servers.json")");
             p.persona("a.md", "a");
             // The closing brace is the 16th character, where a value was due. The message says
             // .mcp.json even for a configured file of another name, and the path after it tells
             // which file was read.
             p.write("conf/servers.json", "{\"mcpServers\": }");
         },
         [](const TempPack& p) {
             return "failed to parse .mcp.json at " + p.at("conf/servers.json") +
                    ": parse error at line 1, column 16: syntax error while parsing value - "
                    "unexpected "
                    "'}'; expected '[', '{', or a literal";
         }},
    };
    // Each case gets a fresh pack, so leftovers from one cannot affect the next. The index in the
    // output identifies the failing entry.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TempPack pack;
        cases[i].build(pack);
        EXPECT_EQ(load_outcome(pack.root()), cases[i].message(pack)) << "case " << i;
    }
    // A missing root is reported as such, before the manifest is looked for.
    EXPECT_EQ(load_outcome("/nonexistent/korvel-pack"),
              "failed to read /nonexistent/korvel-pack: No such file or directory");
    TempPack file_root;
    file_root.write("plain", "x");
    // A regular file as root gets past that first step and fails when the manifest is sought
    // beneath it.
    EXPECT_EQ(load_outcome(file_root.at("plain")),
              "manifest not found at " + file_root.at("plain/.plugin/plugin.json"));
}

TEST(PersonaPack, ReadsOnlyRegularFilesAndAtMostTheBound) {
    // This device never reaches an end of file, so it has to be refused by type and not by reading
    // up to the bound.
    auto zero = read_bounded_file("/dev/zero");
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "invalid file /dev/zero: not a regular file");
    auto missing = read_bounded_file("/nonexistent/x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "invalid file /nonexistent/x: cannot stat file: No such file or directory");
    TempPack pack;
    // The bound is inclusive: a file of exactly 1310920 bytes is accepted, and the load test above
    // refuses one byte more.
    pack.write("exact", std::string(kMaxPackFileBytes, 'x'));
    auto exact = read_bounded_file(pack.at("exact"));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), kMaxPackFileBytes);
}

TEST(PersonaPack, LoadsLinksInsideThePackAndMergesDefaults) {
    TempPack pack;
    // The entries are spelled loosely, with a leading dot step and a doubled slash, and must still
    // find their files.
    pack.manifest(
        R"(,"personas":["./linked.md","a//b.md"],"defaults":{"model":"p:m","subscribe":["s"]})");
    // An explicit empty list is a choice of its own and must not be replaced by the default
    // subscription.
    pack.persona("real/a.md", "alice", "subscribe: []\n");
    fs::create_symlink(pack.root() / "real/a.md", pack.root() / "linked.md");
    pack.persona("a/b.md", "bob", "mcp_servers: [{name: x, command: y}]\nhooks: {on_stop: s}\n");
    pack.write("instructions.md", "  Be kind.\n\n");
    // An array is not a usual server configuration, but loading checks just that the text parses
    // and keeps the value.
    pack.write(".mcp.json", "[1]");
    fs::create_directories(pack.root() / "skills");
    auto loaded = load_pack(pack.root());
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_EQ(loaded->personas.size(), 2u);
    const LoadedPersona& alice = loaded->personas[0];
    // The recorded path is the link's resolved target, not the linked.md entry from the manifest.
    EXPECT_EQ(alice.path, pack.root() / "real/a.md");
    EXPECT_EQ(alice.model, "p:m");
    EXPECT_TRUE(alice.subscribe->empty());
    const LoadedPersona& bob = loaded->personas[1];
    EXPECT_EQ(bob.subscribe, std::vector<std::string>{"s"});
    ASSERT_EQ(bob.mcp_servers.size(), 1u);
    // The persona gave neither args nor env, and both appear as empty containers.
    EXPECT_EQ(mcp_server_json(bob.mcp_servers[0]).dump(),
              R"({"args":[],"command":"y","env":{},"name":"x"})");
    ASSERT_TRUE(bob.hooks);
    EXPECT_EQ(bob.hooks->on_stop, "s");
    EXPECT_EQ(loaded->instructions, "  Be kind.\n\n");
    EXPECT_EQ(loaded->mcp_json->dump(), "[1]");
    EXPECT_EQ(loaded->skills_dir, pack.root() / "skills");
    EXPECT_EQ(loaded->manifest.defaults->dump(), R"({"model":"p:m","subscribe":["s"]})");

    // A skills directory that leads out of the pack counts as none.
    fs::remove_all(pack.root() / "skills");
    // The real directory had to go first, since a link cannot be created over an existing name.
    // Unlike an instructions.md or .mcp.json link that leads out, this one does not fail the load.
    fs::create_directory_symlink(pack.outside(), pack.root() / "skills");
    auto escaped = load_pack(pack.root());
    ASSERT_TRUE(escaped);
    EXPECT_FALSE(escaped->skills_dir);
}

TEST(PersonaPack, AFileListedAgainIsReadOnceAndItsCopiesCountAgainstThePack) {
    TempPack pack;
    pack.manifest(R"(,"personas":["a.md","./a.md","././a.md","sym.md","hard.md"])");
    pack.persona("a.md", "a");
    fs::create_symlink(pack.root() / "a.md", pack.root() / "sym.md");
    fs::create_hard_link(pack.root() / "a.md", pack.root() / "hard.md");
    auto loaded = load_pack(pack.root());
    ASSERT_TRUE(loaded) << loaded.error().message();
    std::vector<std::string> paths;
    for (const LoadedPersona& persona : loaded->personas) paths.push_back(persona.path.string());
    // The three spellings and the symbolic link resolve to a.md. A hard link has no target to
    // resolve, so it keeps its own path although it shares the same file data.
    EXPECT_EQ(paths, (std::vector<std::string>{pack.at("a.md"), pack.at("a.md"), pack.at("a.md"),
                                               pack.at("a.md"), pack.at("hard.md")}));
    ValidationReport report = validate_pack(pack.root());
    // Five personas share one name; the first is accepted and the other four are each reported as
    // duplicates.
    EXPECT_EQ(report.issues.size(), 4u);

    // One large persona listed 41 times: under one path every entry is the
    // same record and costs its handle; each hard link is a record of its
    // own, and 41 of them pass the pack's ceiling, which names the pack.
    struct Case {
        std::string entry;  // "{}" stands for the entry's number
        bool hard_links;
    };
    // The first entry has no placeholder, so the same text is listed 40 times; the second expands
    // to l0.md through l39.md.
    const Case cases[] = {{"./a.md", false}, {"l{}.md", true}};
    for (const auto& c : cases) {
        TempPack big;
        std::string list = R"("a.md")";
        // The 100 bytes held back leave room for the other frontmatter lines, so the persona stays
        // within its own limit and just the pack total is under test.
        big.write("a.md", "---\nname: a\ndisplay_name: D\ndescription: " +
                              std::string(kMaxFrontmatterBytes - 100, 'd') + "\n---\n");
        // Forty entries join the a.md already in the list, giving the 41 checked below.
        for (int i = 0; i < 40; ++i) {
            std::string entry = c.entry;
            if (auto at = entry.find("{}"); at != std::string::npos) {
                entry.replace(at, 2, std::to_string(i));
            }
            list += ",\"" + entry + "\"";
            if (c.hard_links) fs::create_hard_link(big.root() / "a.md", big.root() / entry);
        }
        big.manifest(R"(,"personas":[)" + list + "]");
        auto loaded = load_pack(big.root());
        if (c.hard_links) {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error().message(), "invalid file " + big.root().string() +
                                                    ": pack exceeds 41949440 bytes in all");
            // The result holds an error here, so the checks below must not dereference it.
            continue;
        }
        ASSERT_TRUE(loaded) << loaded.error().message();
        ASSERT_EQ(loaded->personas.size(), 41u);
        EXPECT_EQ(loaded->personas[40].identity(), loaded->personas[0].identity());
        // Forty-one separate records would need about 41 times the frontmatter limit, so staying
        // under three times shows that the repeats are shared.
        EXPECT_LT(loaded->budget.used(), 3 * kMaxFrontmatterBytes);
    }
}

TEST(PersonaPack, WhatDefaultsAndAliasesRepeatIsHeldOnce) {
    // 30 servers naming one environment and one argument list of 16 KiB
    // each: written out they would be 30 times that.
    const std::string big(16384, 'v');
    // The first server defines the anchors, and the 29 that follow refer to them through aliases.
    std::string servers = "mcp_servers:\n  - {name: s0, command: c, args: &args [\"" + big +
                          "\"], env: &env {K: \"" + big + "\"}}\n";
    for (int i = 1; i < 30; ++i) {
        servers += "  - {name: s" + std::to_string(i) + ", command: c, args: *args, env: *env}\n";
    }
    TempPack pack;
    // The default model is large as well, so copying it into each persona that inherits it would
    // show up in the budget.
    pack.manifest(R"(,"personas":["a.md","b.md","c.md"],"defaults":{"model":"p:)" + big +
                  R"(","subscribe":["s"],"triggers":{"keywords":["k"]}})");
    pack.persona("a.md", "a", servers);
    pack.persona("b.md", "b");
    // This persona sets every field that has a default, so it must take nothing from the manifest.
    pack.persona("c.md", "c", "model: own\nsubscribe: [t]\ntriggers: {mentions: false}\n");
    auto loaded = load_pack(pack.root());
    ASSERT_TRUE(loaded) << loaded.error().message();
    const LoadedPersona& a = loaded->personas[0];
    const LoadedPersona& b = loaded->personas[1];
    const LoadedPersona& c = loaded->personas[2];
    ASSERT_EQ(a.mcp_servers.size(), 30u);
    for (const auto& server : a.mcp_servers) {
        EXPECT_EQ(server.env, (EnvMap{{"K", big}}));
        EXPECT_EQ(server.args, std::vector<std::string>{big});
        // Equal content would also hold for separate copies; equal identity shows that the servers
        // share one stored object.
        EXPECT_EQ(server.env.identity(), a.mcp_servers[0].env.identity());
        EXPECT_EQ(server.args.identity(), a.mcp_servers[0].args.identity());
    }
    EXPECT_EQ(a.model, "p:" + big);
    // Neither persona sets a model, so both must point at the one default value rather than hold a
    // copy each.
    EXPECT_EQ(a.model.identity(), b.model.identity());
    EXPECT_EQ(a.subscribe.identity(), b.subscribe.identity());
    EXPECT_EQ(a.triggers.identity(), b.triggers.identity());
    EXPECT_EQ(c.model, "own");
    EXPECT_EQ(c.subscribe, std::vector<std::string>{"t"});
    ASSERT_TRUE(*c.triggers);
    // The default keyword k is absent: a persona's own triggers block replaces the default block
    // as a whole and is not merged field by field.
    EXPECT_TRUE((*c.triggers)->keywords.empty());
    // Read once (the manifest and the persona file hold four copies of the
    // large text) and built once (three more).
    EXPECT_LT(loaded->budget.used(), 8 * big.size());
}

TEST(PersonaPack, ValidationReportsEveryFinding) {
    TempPack pack;
    std::string long_name(70, 'n');
    // The space makes the name invalid in a second way, so one persona must yield both a length
    // and a character finding.
    long_name[3] = ' ';
    // The pack still loads with these nulls; validation is what reports them. Findings under
    // respond_to are named defaults.triggers, and $schema, repository and hooks_config draw no
    // warning.
    pack.manifest(
        R"(,"personas":["a.md","b.md","c.md","d.md"],"zeta":1,"$schema":"s","repository":"r",)"
        R"("alpha":{},"hooks_config":"h","defaults":{"respond_to":{"mentions":null,"x":1,)"
        R"("all_messages":null},"extra":true})");
    // The entries missing and .. add no line to the expected list, so an unmatched skill name is
    // not a finding.
    pack.persona("a.md", "a", "skills: [\"tools/ok/\", linked, missing, ..]\n");
    pack.persona("b.md", "a");
    pack.persona("c.md", "'" + long_name + "'");
    pack.persona("d.md", "a");
    pack.write("skills/ok/SKILL.md", "---\nname: other\n---\nbody");
    pack.write("skills/same/SKILL.md", "---\nname: same\n---\n");
    pack.write("skills/nofront/SKILL.md", "no frontmatter");
    // A name that is not a string is passed over without a finding, as is the skill above with no
    // frontmatter.
    pack.write("skills/numeric/SKILL.md", "---\nname: 12\n---\n");
    pack.write("skills/unlisted/SKILL.md", "---\nname: 'renamed'\n---\n");
    fs::create_directories(pack.outside() / "linked");
    // If this link were followed, the name leaked would differ from its directory linked and add a
    // warning; the expected list has none.
    std::ofstream(pack.outside() / "linked/SKILL.md") << "---\nname: leaked\n---\n";
    fs::create_directory_symlink(pack.outside() / "linked", pack.root() / "skills/linked");

    ValidationReport report = validate_pack(pack.root());
    std::vector<std::string> lines;
    for (const auto& issue : report.issues) {
        lines.push_back((issue.severity == Severity::Error ? "E " : "W ") + issue.message);
    }
    // Comparing the whole list catches extra, lost and reordered findings. Persona findings come
    // first in listing order, then manifest keys, defaults and skills; the unknown keys alpha and
    // zeta come out sorted, not as written.
    std::vector<std::string> expected = {
        "E duplicate persona name \"a\"",
        "E persona name \"" + long_name + "\" exceeds 64 characters (got 70)",
        "E persona name \"" + long_name + "\" contains invalid characters (allowed: [a-zA-Z0-9_-])",
        "E duplicate persona name \"a\"",
        "W plugin.json unknown key \"alpha\"",
        "W plugin.json unknown key \"zeta\"",
        "W plugin.json defaults: unknown key \"extra\"",
        "W plugin.json defaults.triggers: unknown key \"x\"",
        "E defaults.triggers.mentions: expected bool, got null",
        "E defaults.triggers.all_messages: expected bool, got null",
        "W skill skills/ok: name \"other\" differs from directory name \"ok\"",
        "W skill skills/unlisted: name \"renamed\" differs from directory name \"unlisted\"",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(report.has_errors());
    EXPECT_TRUE(report.has_warnings());

    TempPack empty;
    // A manifest without personas loads, so the empty pack is a validation finding and not a load
    // failure.
    empty.manifest(R"(,"defaults":{"triggers":null})");
    ValidationReport zero = validate_pack(empty.root());
    ASSERT_EQ(zero.issues.size(), 2u);
    EXPECT_EQ(zero.issues[0].message, "pack contains zero personas");
    EXPECT_EQ(zero.issues[1].message, "defaults.triggers: expected object, got null");

    TempPack broken;
    fs::remove_all(broken.root() / ".plugin");
    // A load failure becomes a single issue in the report, and no further findings are added after
    // it.
    ValidationReport failed = validate_pack(broken.root());
    ASSERT_EQ(failed.issues.size(), 1u);
    EXPECT_EQ(failed.issues[0].message,
              "pack failed to load: manifest not found at " + broken.at(".plugin/plugin.json"));
    EXPECT_FALSE(ValidationReport{}.has_errors());
    EXPECT_FALSE(ValidationReport{}.has_warnings());
}

}  // namespace
}  // namespace korvel::persona
