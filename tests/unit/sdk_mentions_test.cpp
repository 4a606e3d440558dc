/*
 * Tests the three text scanners behind mentions: one decodes nostr: URIs to hex keys, one blanks
 * out code, and one collects @names with the help of a list of known names. Tables fix the exact
 * output for chosen inputs, and a seeded random run checks properties that must hold for arbitrary
 * bytes. That run strips code before it looks for names, so names inside code are not found.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sdk/mentions.h"

namespace korvel::sdk::mentions {
namespace {

using Names = std::vector<std::string>;

// NIP-19's published example pair.
const std::string kNpub = "npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg";
const std::string kHex = "7e7e9c42a91bfef19fa929e5fda1b72e0ebc1a4c1141673e2794234d86addf4e";
const std::string kNpub2 = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6";
const std::string kHex2 = "3bf0c63fcb93463407af97a5e5ee64fa883d107ef9e558472c4eb9aaaefa459d";

// Starts at index 5 to leave the "npub1" prefix in lower case. The scanner accepts an upper-case
// remainder but not an upper-case prefix.
std::string upper_tail(const std::string& npub) {
    std::string out = npub;
    for (std::size_t i = 5; i < out.size(); ++i) {
        if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
    return out;
}

TEST(SdkMentions, NostrUrisDecodeToHexOnce) {
    struct Case {
        std::string text;
        Names keys;
    };
    std::string broken = kNpub;
    // Guarantees a real change: 'f' at index 20 becomes 'q'. Both 'q' and 'p' belong to the bech32
    // alphabet, so it is the checksum that fails.
    broken[20] = broken[20] == 'q' ? 'p' : 'q';
    // A key has a fixed length of 63 characters: text glued on after it is ignored, while 62
    // characters, or a '-' inside, give nothing.
    const Case cases[] = {
        {"hi nostr:" + kNpub + " and nostr:" + kNpub2 + " again nostr:" + kNpub, {kHex, kHex2}},
        {"nostr:" + broken + " nostr:" + kNpub2, {kHex2}},
        {"NOSTR:" + kNpub + " nostr:NPUB1" + kNpub.substr(5), {}},
        {"nostr:" + upper_tail(kNpub), {kHex}},
        {"(nostr:" + kNpub + "extra)", {kHex}},
        {"end nostr:" + kNpub.substr(0, 62), {}},
        {"nostr:" + kNpub.substr(0, 30) + "-" + kNpub.substr(31), {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_nostr_uris(c.text), c.keys) << c.text;
}

TEST(SdkMentions, CodeRegionsBecomeOneSpace) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A triple backtick opens a fence only at the start of a line, after optional indentation. In
    // mid-line, ```x``` is read as ``, `x` and ``, giving three spaces between the two already
    // there. An unclosed fence swallows the rest of the text.
    const Case cases[] = {
        {"a `b` c", "a   c"},
        {"``", " "},
        {"a ` b", "a ` b"},
        {"a `b\nc` d", "a `b\nc` d"},
        {"x `a` `b` y", "x     y"},
        {"```rust\nlet x = 1;\n```\n", " "},
        {"```rust\nlet x = 1;\n```\nafter @bob", " after @bob"},
        {"intro\n  ```\ncode\n  ```\nout", "intro\n   out"},
        {"text ```x``` more", "text     more"},
        {"```\nnever closed @alice\nstill code", " "},
        {"```", " "},
        {"```\ncode x```\n```", " "},
        {"caf\xC3\xA9 `\xE2\x82\xAC` ok", "caf\xC3\xA9   ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_code_regions(c.in), c.out) << c.in;
}

TEST(SdkMentions, AtMentionsPreferKnownNames) {
    struct Case {
        std::string text;
        Names known;
        // Lower-cased, without repeats, in order of first appearance.
        Names found;
    };
    // A known name must end at a boundary, so "release" does not match inside "releasebot".
    // Without a match the fallback takes ASCII word characters, dots and hyphens, hence "name."
    // and "jos".
    const Case cases[] = {
        {"@Release Bot, please ship", {"release", "release bot"}, {"release bot"}},
        {"@releasebot go", {"release", "release bot"}, {"releasebot"}},
        {"hi @name.", {}, {"name."}},
        {"hi @name.", {"name"}, {"name"}},
        {"ab@cd", {}, {}},
        {"@start here", {}, {"start"}},
        {"@ alone", {}, {}},
        {"trailing @", {}, {}},
        {"@Ana @ana", {}, {"ana"}},
        {"@Jos\xC3\xA9 hi", {}, {"jos"}},
        {"@bob\xC2\xA0x", {}, {"bob"}},
        {"x\v@bob", {}, {}},
        {"line\n@Carol_1-x!", {}, {"carol_1-x"}},
        {"@  spaced", {"  ", ""}, {}},
        {"@lead", {" lead"}, {"lead"}},
        {"@Big Name) and @big name", {"Big Name"}, {"big name"}},
        {"no at sign", {"x"}, {}},
        {"", {}, {}},
        {"@@bob", {}, {}},
        {"@a @b @a", {}, {"a", "b"}},
        {"@\xC3\xA9quipe rocks", {"\xC3\xA9quipe"}, {"\xC3\xA9quipe"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_at_mentions_with_known(c.text, c.known), c.found) << c.text;
}

TEST(SdkMentions, EqualLengthNamesKeepTheirOrder) {
    const Names known = {"ab cd", "AB CD"};
    EXPECT_EQ(extract_at_mentions_with_known("@Ab Cd", known), (Names{"ab cd"}));
    // Both names match at a boundary, so the longer must win although it is listed second.
    const Names longer_later = {"al", "al bundy"};
    EXPECT_EQ(extract_at_mentions_with_known("@al bundy.", longer_later), (Names{"al bundy"}));
}

TEST(SdkMentions, ArbitraryTextNeverBreaksTheScanners) {
    const std::vector<std::string> pieces = {"`",        "```", "\n",          " ",
                                             "\t",       "@",   "a",           "B",
                                             ".",        ",",   "nostr:npub1", kNpub.substr(5, 20),
                                             "\xC3\xA9", "\xFF"};
    const Names known = {"a b", "a", " ", "B."};
    // A fixed seed makes a failing text reproducible.
    std::mt19937 rng(2);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (unsigned n = rng() % 16; n > 0; --n) text += pieces[rng() % pieces.size()];
        const std::string stripped = strip_code_regions(text);
        // The smallest region, ``, shrinks from two bytes to one, so the text cannot grow.
        EXPECT_LE(stripped.size(), text.size()) << text;
        if (text.find('`') == std::string::npos) {
            EXPECT_EQ(stripped, text);
        }
        for (const auto& name : extract_at_mentions_with_known(stripped, known))
            EXPECT_FALSE(name.empty());
        // Pieces may join into a run long enough for a key, but the checksum still has to reject
        // it.
        EXPECT_TRUE(extract_nostr_uris(text).empty()) << text;
    }
}

}  // namespace
}  // namespace korvel::sdk::mentions
