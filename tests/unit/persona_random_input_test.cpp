// Random inputs through the frontmatter and manifest readers: each must
// return a value or an error, never crash, hang or trip the sanitizers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "persona/json_text.h"
#include "persona/manifest.h"
#include "persona/persona.h"
#include "persona/yaml_document.h"

namespace korvel::persona {
namespace {

// Both tests split these rounds evenly: 2000 even rounds damage a valid text and 2000 odd ones
// join random pieces. Lowering the count weakens the closing checks that at least one input still
// parsed.
constexpr int kRounds = 4000;

// Whole fragments instead of single bytes, so that random joins often form real YAML constructs:
// known keys, anchors with and without their aliases, merge keys, block scalars, tags and unclosed
// quotes or brackets. The lone \xFF is never valid UTF-8. The zero byte is built with a length,
// because the literal "\0" would turn into an empty string.
const std::vector<std::string> kYamlPieces = {"name",
                                              "display_name",
                                              "description",
                                              "mcp_servers",
                                              "triggers",
                                              "hooks",
                                              "skills",
                                              "env",
                                              ": ",
                                              ":",
                                              "- ",
                                              "-",
                                              "\n",
                                              "\r\n",
                                              "  ",
                                              "\t",
                                              "[",
                                              "]",
                                              "{",
                                              "}",
                                              ", ",
                                              "&a ",
                                              "*a",
                                              "&b ",
                                              "*b",
                                              "<<: ",
                                              "~",
                                              "null",
                                              "true",
                                              "yes",
                                              "0x1F",
                                              "0o7",
                                              "+5",
                                              "-1",
                                              ".inf",
                                              ".NaN",
                                              "1e999",
                                              "'q'",
                                              "\"d\\u00e9\"",
                                              "\"",
                                              "'",
                                              "? ",
                                              "!!str ",
                                              "! ",
                                              "|\n  x\n",
                                              ">\n  y\n",
                                              "--- ",
                                              "...\n",
                                              "#c\n",
                                              "%YAML 1.2\n",
                                              "\xC3\xA9",
                                              "\xFF",
                                              std::string(1, '\0'),
                                              "\xEF\xBB\xBF"};

const std::vector<std::string> kJsonPieces = {"{",
                                              "}",
                                              "[",
                                              "]",
                                              ",",
                                              ":",
                                              "\"id\"",
                                              "\"name\"",
                                              "\"version\"",
                                              "\"personas\"",
                                              "\"defaults\"",
                                              "\"triggers\"",
                                              "\"respond_to\"",
                                              "\"mentions\"",
                                              "\"keywords\"",
                                              "\"engines\"",
                                              "\"korvel\"",
                                              "\"max_context_tokens\"",
                                              "\"temperature\"",
                                              "\"x\"",
                                              "null",
                                              "true",
                                              "false",
                                              "0",
                                              "-1",
                                              "1.5",
                                              "1e3",
                                              "18446744073709551616",
                                              "\"\\ud800\"",
                                              "\"\xC3\xA9\"",
                                              "\xFF",
                                              " ",
                                              "\n",
                                              "\xEF\xBB\xBF"};

// Joins 0 to 40 pieces, repeats allowed, so an empty text is a possible result. The engine comes
// by reference: a copy would replay the same draws on every call.
std::string random_text(std::mt19937& random, const std::vector<std::string>& pieces) {
    std::uniform_int_distribution<std::size_t> count(0, 40);
    // Both bounds are inclusive, hence the minus one. The list must not be empty, or the unsigned
    // subtraction wraps and the index runs out of range.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string text;
    for (std::size_t n = count(random); n > 0; --n) text += pieces[pick(random)];
    return text;
}

// Flips, drops or duplicates a few bytes of a valid text.
std::string mutated(std::mt19937& random, std::string text) {
    std::uniform_int_distribution<int> edits(1, 6);
    // The number of edits is drawn once. Deletions can use up the text, and the emptiness test
    // then ends the loop before size() - 1 could wrap.
    for (int n = edits(random); n > 0 && !text.empty(); --n) {
        // Built anew for each edit because the length changes; an index drawn for the old length
        // could lie past the end.
        std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
        std::size_t i = at(random);
        switch (random() % 3) {
            case 0:
                // Can be any of the 256 byte values, including zero, bytes that break UTF-8 and
                // the byte that was already there.
                text[i] = static_cast<char>(random() & 0xFF);
                break;
            case 1:
                text.erase(i, 1);
                break;
            default:
                // Repeats up to 8 bytes right where they stand. substr copies them before the
                // insertion and stops at the end of the text: "abcd" with i = 2 and length 5 takes
                // "cd" and gives "abcdcd".
                text.insert(i, text.substr(i, 1 + random() % 8));
        }
    }
    return text;
}

TEST(PersonaRandomInput, FrontmatterReaderAlwaysAnswers) {
    // The fixed seed makes a failing round repeatable with the same standard library; the
    // distributions may give other numbers with another one.
    std::mt19937 random(20261217);
    const std::string valid =
        "---\nname: a\ndisplay_name: &d D\ndescription: *d\nskills: [x, y]\n"
        "mcp_servers:\n  - {name: s, command: c, args: [1], env: {K: v}}\n"
        "triggers: {mentions: true, keywords: [k]}\nhooks: {on_start: s}\ntemperature: 0.5\n---\nBody\n";
    // Checked before any damage: if the intact text were refused, the mutated rounds would
    // exercise little beyond the first error.
    ASSERT_TRUE(parse_persona_md(valid));
    int parsed = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The random pieces are put between two --- lines so that they stand where frontmatter is
        // expected. Pieces such as "--- " or "...\n" can still add markers of their own.
        std::string text = round % 2 == 0 ? mutated(random, valid)
                                          : "---\n" + random_text(random, kYamlPieces) + "\n---\n";
        auto persona = parse_persona_md(text);
        if (persona) {
            ++parsed;
            // The loader hands in UTF-8 only; random bytes may reach the body here.
            auto json = persona_json(*persona);
            // By default dump throws on invalid UTF-8, which would fail the test for a reason
            // unrelated to the reader. The replace handler writes a replacement character instead.
            EXPECT_FALSE(
                json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).empty());
        } else {
            EXPECT_FALSE(persona.error().message().empty());
        }
        // The YAML reader also gets a text of its own without the --- lines. It draws from the
        // same engine, so removing this call would change the inputs of all later rounds.
        auto document = yaml::read_document(random_text(random, kYamlPieces));
        if (!document) {
            EXPECT_FALSE(yaml::error_text(document.error()).empty());
        }
    }
    // Without this, a reader that refused everything would pass, since each refusal only has to
    // carry a message.
    EXPECT_GT(parsed, 0);
}

TEST(PersonaRandomInput, ManifestReaderAlwaysAnswers) {
    std::mt19937 random(17122026);
    const std::string valid =
        R"({"id":"p","name":"n","version":"1","personas":["a.md"],"engines":{"korvel":"1"},)"
        R"("defaults":{"model":"m","temperature":1,"max_context_tokens":5,"subscribe":["s"],)"
        R"("triggers":{"mentions":true,"keywords":["k"]},"thread_replies":true}})";
    // Same safeguard as for the frontmatter: the starting text has to be a manifest that is
    // accepted.
    ASSERT_TRUE(parse_manifest(valid));
    int parsed = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::string text =
            round % 2 == 0 ? mutated(random, valid) : random_text(random, kJsonPieces);
        // The text is given to parse_json_value afterwards as well. That result is dropped,
        // because there the point is only that the call returns.
        auto manifest = parse_manifest(text);
        if (manifest) {
            ++parsed;
            // A manifest may parse without defaults, for instance when an edit damages that key,
            // so the conversion runs only when they are present.
            if (manifest->defaults) {
                EXPECT_TRUE(defaults_json(*manifest->defaults).is_object());
            }
        } else {
            EXPECT_FALSE(manifest.error().message().empty());
        }
        (void)parse_json_value(text);
    }
    EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace korvel::persona
