/*
 * Checks how secret and public keys are read, how signatures are made and verified, and how two
 * keys agree on a shared secret. A fixed secret with its known public key anchors the parsing and
 * signing tests. The others generate keys and test relations that must hold for whichever keys
 * come up. Bad input is expected to give a result without a value, or false from verify_signature.
 */
#include <gtest/gtest.h>

#include <string>

#include "nostr/hex.h"
#include "nostr/keys.h"
#include "nostr/nip19.h"

namespace {

// These two belong together: parsing the secret must derive this public key, so changing one means
// changing the other and the nsec strings below.
const std::string secret_hex = "67d3c9d11118bf9c15eb5a18290db7239a217fd28552cd2de8a8a0332cdef733";
const std::string public_hex = "7e7e9c42a91bfef19fa929e5fda1b72e0ebc1a4c1141673e2794234d86addf4e";

TEST(Keys, ParseTakesHexInEitherCaseAndNsec) {
    std::string upper = secret_hex;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string inputs[] = {
        secret_hex, upper, "nsen1xb121zjwvfeoet98n03koecv9vbt396thzq4c9u4rp5311cs9rqchycpb7",
        "NSEC1VL029MGPSPEDVA04G90VLTKH6FVH240ZQTV9K0T9AF8935KE9LAQSNLFE5"};
    for (const auto& input : inputs) {
        const auto keys = nostr::Keys::parse(input);
        ASSERT_TRUE(keys.has_value()) << input << ": " << keys.error().message;
        EXPECT_EQ(nostr::to_hex(keys->secret_key()), secret_hex);
        EXPECT_EQ(keys->public_key_hex(), public_hex);
    }
}

TEST(Keys, ParseRefusesBadSecretsWithoutShowingThem) {
    // The order of the secp256k1 group. Valid secrets run from 1 to n - 1, so n itself is the
    // smallest value that is too large. It ends in 1, which is why putting 0 in place of the last
    // digit gives n - 1.
    const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
    // Messages are matched in full, so none of them can repeat part of the input. The case with a
    // leading space still has 64 characters, so counting them is not enough to refuse it. The
    // final nsec differs from the valid one in its last character and therefore reaches the
    // checksum test.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(64, '0'), "secret key is out of range"},
        {n, "secret key is out of range"},
        {std::string(64, 'f'), "secret key is out of range"},
        {secret_hex.substr(1), "expected 64 hex digits or an nsec"},
        {secret_hex + "00", "expected 64 hex digits or an nsec"},
        {secret_hex.substr(0, 63) + "g", "expected 64 hex digits or an nsec"},
        {" " + secret_hex.substr(1), "expected 64 hex digits or an nsec"},
        {secret_hex + "\n", "expected 64 hex digits or an nsec"},
        {"", "expected 64 hex digits or an nsec"},
        {"npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg",
         "expected 64 hex digits or an nsec"},
        {"nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe6",
         "bech32 checksum mismatch"},
    };
    for (const auto& [input, message] : cases) {
        const auto keys = nostr::Keys::parse(input);
        ASSERT_FALSE(keys.has_value()) << input;
        EXPECT_EQ(keys.error().message, message) << input;
    }
    // n - 1 is the largest secret key.
    EXPECT_TRUE(nostr::Keys::parse(n.substr(0, 63) + "0").has_value());
}

TEST(Keys, SignaturesVerifyAndUseFreshRandomness) {
    const auto keys = nostr::Keys::parse(secret_hex).value();
    // sign takes a 32-byte digest, so the text is hashed first.
    const nostr::Bytes32 message = nostr::sha256(std::string_view("message"));
    const auto first = keys.sign(message).value();
    const auto second = keys.sign(message).value();
    EXPECT_NE(first, second);  // fresh aux randomness each time
    EXPECT_TRUE(nostr::verify_signature(keys.public_key(), message, first));
    EXPECT_TRUE(nostr::verify_signature(keys.public_key(), message, second));

    // One flipped bit in the message or in the signature has to be enough for a refusal.
    auto other_message = message;
    other_message[0] ^= 1;
    auto broken = first;
    broken[63] ^= 1;
    EXPECT_FALSE(nostr::verify_signature(keys.public_key(), other_message, first));
    EXPECT_FALSE(nostr::verify_signature(keys.public_key(), message, broken));
    EXPECT_FALSE(nostr::verify_signature(nostr::Keys::generate().public_key(), message, first));
    // All bytes 0xff make a number above the field prime, so it is no point's x coordinate.
    // Verification must answer false for such a key.
    nostr::Bytes32 off_curve;
    off_curve.fill(0xff);
    EXPECT_FALSE(nostr::verify_signature(off_curve, message, first));
}

TEST(Keys, GeneratedKeysDiffer) {
    const auto a = nostr::Keys::generate();
    const auto b = nostr::Keys::generate();
    EXPECT_NE(a.secret_key(), b.secret_key());
    // Rebuilding from the secret alone must derive the same public key.
    EXPECT_EQ(nostr::Keys::from_secret(a.secret_key()).value().public_key(), a.public_key());
}

TEST(Keys, PublicKeyHexMustNameACurvePoint) {
    // Correct hex is not enough, as the value must also be the x coordinate of a curve point.
    // Uppercase digits are accepted, while 62 digits or a non-hex character are refused.
    const std::pair<std::string, bool> cases[] = {
        {public_hex, true},
        {"7E7E9C42A91BFEF19FA929E5FDA1B72E0EBC1A4C1141673E2794234D86ADDF4E", true},
        {std::string(64, 'f'), false},  // not a field element
        {"0000000000000000000000000000000000000000000000000000000000000000", false},
        {public_hex.substr(2), false},
        {public_hex.substr(0, 63) + "x", false},
    };
    for (const auto& [hex, valid] : cases)
        EXPECT_EQ(nostr::parse_public_key_hex(hex).has_value(), valid) << hex;
}

// ECDH gives the raw shared x coordinate, the same from both sides.
TEST(Keys, SharedSecretIsSymmetric) {
    const auto a = nostr::Keys::generate();
    const auto b = nostr::Keys::generate();
    // Each side combines its own secret with the other's public key. Both reach the same point,
    // because a * (b * G) equals b * (a * G).
    const auto ab = nostr::ecdh_shared_x(a.secret_key(), b.public_key());
    const auto ba = nostr::ecdh_shared_x(b.secret_key(), a.public_key());
    ASSERT_TRUE(ab.has_value() && ba.has_value());
    EXPECT_EQ(*ab, *ba);
    // 1 * P is P: the shared x of secret 1 is the peer's own x coordinate.
    nostr::Bytes32 one{};
    // Keys are big-endian, so setting the last byte makes the number 1.
    one[31] = 1;
    EXPECT_EQ(nostr::ecdh_shared_x(one, b.public_key()).value(), b.public_key());
    EXPECT_FALSE(nostr::ecdh_shared_x(nostr::Bytes32{}, b.public_key()).has_value());
}

}  // namespace
