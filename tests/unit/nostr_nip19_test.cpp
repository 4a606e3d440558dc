/*
 * Checks that Nostr's bech32 texts encode to fixed strings, decode back to the same bytes, and are
 * refused with an exact message when malformed. Expected values come from literals and from a JSON
 * fixture, so encoder and decoder are each held to outside values and not just to each other. The
 * last two tests cover the parsers that accept several spellings of a public key or an event
 * coordinate. The tests share constants but no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "nostr/hex.h"
#include "nostr/nip19.h"

namespace {

using nlohmann::json;

// KORVEL_SOURCE_DIR is a macro the build has to define. If the file is missing, json::parse throws
// on the failed stream, so the test fails instead of looping over nothing.
json fixture() {
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/fixtures/nostr_nip19.json");
    return json::parse(in);
}

// value() throws when the text is not 32 bytes of hex, so a mistyped constant stops its test at
// once.
nostr::Bytes32 bytes32(const std::string& hex) {
    return nostr::from_hex32(hex).value();
}

// Several bad strings in BadInputIsAnError are variations of this npub, so replacing the key means
// making those again.
const std::string nip19_npub = "npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg";
const std::string nip19_npub_hex =
    "7e7e9c42a91bfef19fa929e5fda1b72e0ebc1a4c1141673e2794234d86addf4e";
const std::string nip19_nsec = "nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5";
const std::string nip19_nsec_hex =
    "67dea2ed018072d675f5415ecfaed7d2597555e202d85b3d65ea4e58d2d92ffa";

TEST(Nip19, DocumentExamplesBothWays) {
    EXPECT_EQ(nostr::encode_npub(bytes32(nip19_npub_hex)), nip19_npub);
    EXPECT_EQ(nostr::encode_nsec(bytes32(nip19_nsec_hex)), nip19_nsec);
    EXPECT_EQ(nostr::encode_npub(
                  bytes32("3bf0c63fcb93463407af97a5e5ee64fa883d107ef9e558472c4eb9aaaefa459d")),
              "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6");
    // decode_nip19 returns a variant whose type follows the prefix. std::get throws if another
    // type came back, so this line checks the type as well as the bytes.
    EXPECT_EQ(nostr::to_hex(std::get<nostr::Npub>(nostr::decode_nip19(nip19_npub).value()).key),
              nip19_npub_hex);
    EXPECT_EQ(nostr::to_hex(std::get<nostr::Nsec>(nostr::decode_nip19(nip19_nsec).value()).key),
              nip19_nsec_hex);
}

TEST(Nip19, AgreesWithNostrTools) {
    const json data = fixture();
    for (const auto& k : data["keys"]) {
        EXPECT_EQ(nostr::encode_nsec(bytes32(k["secret_key"])), k["nsec"]);
        EXPECT_EQ(nostr::encode_npub(bytes32(k["public_key"])), k["npub"]);
        EXPECT_EQ(nostr::encode_note(bytes32(k["note_id"])), k["note"]);
        EXPECT_EQ(nostr::to_hex(std::get<nostr::Note>(
                                    nostr::decode_nip19(k["note"].get<std::string>()).value())
                                    .id),
                  k["note_id"]);
    }
    for (const auto& a : data["naddr"]) {
        const auto decoded = nostr::decode_naddr(a["naddr"].get<std::string>());
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        EXPECT_EQ(decoded->identifier, a["identifier"]);
        EXPECT_EQ(nostr::to_hex(decoded->author), a["pubkey"]);
        EXPECT_EQ(decoded->kind, a["kind"].get<std::uint32_t>());
        EXPECT_EQ(decoded->relays, a["relays"].get<std::vector<std::string>>());
        // Our encoding writes the records in ascending type order (nostr-tools
        // writes them in reverse), so compare by decoding it again.
        const auto encoded = nostr::encode_naddr(*decoded);
        ASSERT_TRUE(encoded.has_value());
        const auto again = nostr::decode_naddr(*encoded).value();
        EXPECT_EQ(again.identifier, decoded->identifier);
        EXPECT_EQ(again.author, decoded->author);
        EXPECT_EQ(again.kind, decoded->kind);
        EXPECT_EQ(again.relays, decoded->relays);
    }
}

TEST(Nip19, NaddrWritesRecordsZeroTwoThree) {
    const nostr::Naddr note{"my-note", bytes32(nip19_npub_hex), 30023, {}};
    const auto encoded = nostr::encode_naddr(note).value();
    const auto raw = nostr::bech32_decode(encoded).value();
    EXPECT_EQ(raw.hrp, "naddr");
    // Each record is type, length, value: 0, 7 and the seven characters; 2, 32 and the author; 3,
    // 4 and the kind in big-endian order, where 0x7547 is 30023. The relay list is empty, so no
    // record for one appears.
    std::vector<std::uint8_t> expected = {0, 7, 'm', 'y', '-', 'n', 'o', 't', 'e', 2, 32};
    expected.insert(expected.end(), note.author.begin(), note.author.end());
    expected.insert(expected.end(), {3, 4, 0, 0, 0x75, 0x47});
    EXPECT_EQ(raw.data, expected);
    // A TLV length is one byte: longer values are refused, not cut.
    EXPECT_TRUE(nostr::encode_naddr({std::string(255, 'x'), note.author, 1, {}}).has_value());
    EXPECT_FALSE(nostr::encode_naddr({std::string(256, 'x'), note.author, 1, {}}).has_value());
    // The identifier fits here, so the refusal can come only from the 256-byte relay.
    EXPECT_FALSE(nostr::encode_naddr({"x", note.author, 1, {std::string(256, 'r')}}).has_value());
}

TEST(Nip19, DecodeAcceptsUpperCaseAndSkipsUnknownRecords) {
    std::string upper = nip19_npub;
    // The cast keeps toupper's argument in range where char is signed. The prefix is raised too,
    // because text of mixed case is refused.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(nostr::to_hex(nostr::decode_npub(upper).value()), nip19_npub_hex);
    const auto naddr = nostr::decode_naddr(
        "naddr1pypqzqsqq9uqygr706wy92gmlmcel2ffuh76rdewp67p5nq3g9nnufu5ydxcdtwlfcpsgqqqw4rsptynde");
    ASSERT_TRUE(naddr.has_value()) << naddr.error().message;
    EXPECT_EQ(naddr->identifier, "x");
    EXPECT_EQ(naddr->kind, 30023u);
}

TEST(Nip19, BadInputIsAnError) {
    // Swaps one character for another of the bech32 alphabet, so that the checksum fails and not
    // the character check. Position 20 holds 'f', which becomes 'q'; the comparison with 'q' keeps
    // the result different if the constant changes.
    const std::string flipped =
        nip19_npub.substr(0, 20) + (nip19_npub[20] == 'q' ? 'p' : 'q') + nip19_npub.substr(21);
    struct Case {
        std::string text;
        std::string message;
    };
    // The messages also fix the order of the checks. The 5001 letters have no separator either,
    // yet must be reported as too long, so the length is checked first. "npub1qqqqq" has five
    // characters after the separator, fewer than the six of a bech32 checksum, while the empty
    // text counts as lacking a separator, not as too short.
    const Case cases[] = {
        {flipped, "bech32 checksum mismatch"},
        {"npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qhszdw2",
         "bech32m checksum where bech32 is expected"},
        {"npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dmup82t8f",
         "npub must hold 32 bytes, got 31"},
        {"npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qqlhqg6v",
         "npub must hold 32 bytes, got 33"},
        {"npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8pl6x5k6",
         "bech32 data has invalid padding"},
        {"nprofile10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qeftuk5",
         "unsupported bech32 prefix \"nprofile\""},
        {"naddr1qqzkzcs6h86yr", "naddr has a truncated TLV record"},
        {"naddr1qqqkzq3q0elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8q2dy7tf",
         "naddr is missing its kind"},
        {"Npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg",
         "bech32 text mixes upper and lower case"},
        {"npub1b0elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg",
         "bech32 text has an invalid character"},
        {"npub 10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg",
         "bech32 text has an invalid character"},
        {"npubqqqqqq", "bech32 text has no separator"},
        {"1qqqqqqqq", "bech32 text has an empty prefix"},
        {"npub1qqqqq", "bech32 text is too short"},
        {"", "bech32 text has no separator"},
        {std::string(5001, 'q'), "bech32 text is too long"},
    };
    for (const auto& c : cases) {
        const auto decoded = nostr::decode_nip19(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error().message, c.message) << c.text;
    }
    // Both texts are valid in themselves. The typed decoders refuse them for their prefix and name
    // the one they found.
    EXPECT_EQ(nostr::decode_npub(nip19_nsec).error().message, "expected an npub, got nsec");
    EXPECT_EQ(nostr::decode_naddr(nip19_npub).error().message, "expected an naddr, got npub");
}

TEST(Nip19, PublicKeyParserTakesHexNpubAndNostrUri) {
    // Hex needs exactly 64 digits, so 63 and 65 both fail. The "nostr:" prefix goes with the npub
    // but not with hex, and a leading space is not trimmed.
    const std::pair<std::string, bool> cases[] = {
        {nip19_npub_hex, true},
        {"7E7E9C42A91BFEF19FA929E5FDA1B72E0EBC1A4C1141673E2794234D86ADDF4E", true},
        {nip19_npub, true},
        {"nostr:" + nip19_npub, true},
        {nip19_npub_hex.substr(1), false},
        {nip19_npub_hex + "0", false},
        {nip19_nsec, false},
        {"nostr:" + nip19_npub_hex, false},
        {" " + nip19_npub, false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) {
        const auto key = nostr::parse_public_key(text);
        ASSERT_EQ(key.has_value(), valid) << text;
        if (valid) {
            EXPECT_EQ(nostr::to_hex(*key), nip19_npub_hex);
        }
    }
    // The form only: all-ff names no point, yet parses.
    EXPECT_TRUE(nostr::parse_public_key(std::string(64, 'f')).has_value());
}

TEST(Nip19, CoordinateParserTakesTextNaddrAndNostrUri) {
    const nostr::Naddr note{"my-note", bytes32(nip19_npub_hex), 30023, {"wss://relay.example"}};
    const std::string naddr = nostr::encode_naddr(note).value();
    struct Case {
        std::string text;
        std::string identifier;
        std::uint32_t kind;
    };
    // The identifier ends at the next colon, so "my-note:rest" gives "my-note". It may be empty,
    // but the colon before it is required: the bad list holds the same form without one.
    const Case good[] = {
        {"30023:" + nip19_npub_hex + ":my-note", "my-note", 30023},
        {"30023:7E7E9C42A91BFEF19FA929E5FDA1B72E0EBC1A4C1141673E2794234D86ADDF4E:my-note:rest",
         "my-note", 30023},
        {"0:" + nip19_npub_hex + ":", "", 0},
        {naddr, "my-note", 30023},
        {"nostr:" + naddr, "my-note", 30023},
    };
    for (const auto& c : good) {
        const auto parsed = nostr::parse_coordinate(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(parsed->identifier, c.identifier);
        EXPECT_EQ(parsed->kind, c.kind);
        EXPECT_EQ(nostr::to_hex(parsed->author), nip19_npub_hex);
        // The naddr was built with a relay, yet the result has none: parse_coordinate keeps the
        // address and drops the relay hints.
        EXPECT_TRUE(parsed->relays.empty());
    }
    // 65536 is one more than 16 bits can hold, so it marks the upper edge of the kind's range.
    const std::string bad[] = {
        "65536:" + nip19_npub_hex + ":x",
        "-1:" + nip19_npub_hex + ":x",
        ":" + nip19_npub_hex + ":x",
        "30023:" + nip19_npub_hex.substr(1) + ":x",
        "30023:" + nip19_npub_hex,
        "my-note",
        nip19_npub,
        naddr.substr(0, naddr.size() - 1) + "q",
    };
    for (const auto& text : bad) EXPECT_FALSE(nostr::parse_coordinate(text).has_value()) << text;
}

}  // namespace
