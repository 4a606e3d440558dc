/*
 * Runs the NIP-44 version 2 functions against the vector file, stage by stage: the conversation
 * key from a secret and a public key, the message keys from that key and a nonce, the padded
 * length, then whole payloads both ways. Later tests damage payloads or pass bad lengths and check
 * the refusal, in part by its exact message. The vectors are parsed once and then shared
 * read-only; each test makes its own keys and payloads.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "nostr/base64.h"
#include "nostr/hex.h"
#include "nostr/keys.h"
#include "nostr/nip44.h"

namespace {

using nlohmann::json;

json load(const std::string& name) {
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/fixtures/" + name);
    return json::parse(in);
}

// Parsed on the first call and kept for the rest of the run. The result is const, so operator[]
// cannot add a missing key and must not be given one; optional fields are therefore tested with
// contains() first.
const json& vectors() {
    static const json loaded = load("nip44.vectors.json")["v2"];
    return loaded;
}

nostr::Bytes32 bytes32(const json& hex) {
    return nostr::from_hex32(hex.get<std::string>()).value();
}

std::string hex(const nostr::Bytes32& bytes) {
    return nostr::to_hex(bytes);
}

std::string repeat(const std::string& pattern, std::size_t count) {
    std::string out;
    out.reserve(pattern.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += pattern;
    return out;
}

TEST(Nip44, ConversationKeyMatchesVectors) {
    for (const auto& v : vectors()["valid"]["get_conversation_key"]) {
        const auto key = nostr::nip44::conversation_key(bytes32(v["sec1"]), bytes32(v["pub2"]));
        ASSERT_TRUE(key.has_value()) << v.dump() << ": " << key.error().message;
        EXPECT_EQ(hex(*key), v["conversation_key"]) << v.dump();
    }
}

TEST(Nip44, ConversationKeyRefusesBadKeys) {
    for (const auto& v : vectors()["invalid"]["get_conversation_key"]) {
        const auto key = nostr::nip44::conversation_key(bytes32(v["sec1"]), bytes32(v["pub2"]));
        EXPECT_FALSE(key.has_value()) << v["note"];
    }
}

TEST(Nip44, MessageKeysMatchVectors) {
    const auto& set = vectors()["valid"]["get_message_keys"];
    const auto conversation_key = bytes32(set["conversation_key"]);
    for (const auto& v : set["keys"]) {
        const auto keys = nostr::nip44::message_keys(conversation_key, bytes32(v["nonce"]));
        ASSERT_TRUE(keys.has_value());
        // These call to_hex directly because hex() takes 32 bytes, while the ChaCha nonce of
        // NIP-44 has 12.
        EXPECT_EQ(nostr::to_hex(keys->chacha_key), v["chacha_key"]);
        EXPECT_EQ(nostr::to_hex(keys->chacha_nonce), v["chacha_nonce"]);
        EXPECT_EQ(nostr::to_hex(keys->hmac_key), v["hmac_key"]);
    }
}

TEST(Nip44, PaddedLengthMatchesVectors) {
    for (const auto& v : vectors()["valid"]["calc_padded_len"])
        EXPECT_EQ(nostr::nip44::padded_length(v[0].get<std::uint64_t>()), v[1].get<std::uint64_t>())
            << v.dump();
    // Either side of the switch to the extended length prefix.
    EXPECT_EQ(nostr::nip44::padded_length(65536), 65536u);
    // Above 65536 the next power of two is 131072, and padding goes in steps of an eighth of it,
    // 16384. 65537 needs five steps, which is 81920. The largest 32-bit length below rounds up to
    // 2^32, so the result has to be 64 bits wide.
    EXPECT_EQ(nostr::nip44::padded_length(65537), 81920u);
    EXPECT_EQ(nostr::nip44::padded_length(0xffffffff), std::uint64_t{1} << 32);
}

// Both parties derive the same key; the sender's payload is byte for byte the
// vector's, and the receiver reads the plaintext back.
TEST(Nip44, EncryptDecryptMatchesVectors) {
    for (const auto& v : vectors()["valid"]["encrypt_decrypt"]) {
        // The vector gives two secrets; the public halves are derived from them, so this also
        // depends on Keys deriving them correctly.
        const auto sender = nostr::Keys::from_secret(bytes32(v["sec1"])).value();
        const auto receiver = nostr::Keys::from_secret(bytes32(v["sec2"])).value();
        const auto sending_key =
            nostr::nip44::conversation_key(sender.secret_key(), receiver.public_key()).value();
        const auto receiving_key =
            nostr::nip44::conversation_key(receiver.secret_key(), sender.public_key()).value();
        EXPECT_EQ(hex(sending_key), v["conversation_key"]);
        EXPECT_EQ(hex(receiving_key), v["conversation_key"]);

        const std::string plaintext = v["plaintext"];
        const auto payload = nostr::nip44::encrypt(sending_key, plaintext, bytes32(v["nonce"]));
        ASSERT_TRUE(payload.has_value()) << payload.error().message;
        EXPECT_EQ(*payload, v["payload"]);
        // Decrypts the vector's payload and not the one just made, so an error that encrypt and
        // decrypt share cannot cancel out.
        const auto decrypted =
            nostr::nip44::decrypt(receiving_key, v["payload"].get<std::string>());
        ASSERT_TRUE(decrypted.has_value()) << decrypted.error().message;
        EXPECT_EQ(*decrypted, plaintext);
    }
}

// Long messages, checked by checksum: the vector file's own (when it gives
// one) and those nostr-tools computed for the same inputs, which also cover
// the extended length prefix from 65536 bytes on.
TEST(Nip44, LongMessagesMatchChecksums) {
    auto cases = load("nostr_nip44_long.json");
    for (const auto& v : vectors()["valid"]["encrypt_decrypt_long_msg"]) {
        const std::string pattern = v.contains("pattern") ? v["pattern"] : v["letter"];
        bool listed = false;
        for (auto& c : cases) {
            // These four inputs fix the payload completely, so they serve as the key that joins
            // the two files.
            if (c["conversation_key"] == v["conversation_key"] && c["nonce"] == v["nonce"] &&
                c["pattern"] == pattern && c["repeat"] == v["repeat"]) {
                listed = true;
                // The vector file's checksum replaces the nostr-tools one in the local copy, under
                // whichever of the two names it uses. An empty string counts as no checksum and
                // leaves the nostr-tools value in place.
                for (const char* field : {"payload_checksum_sha256", "payload_sha256"})
                    if (v.contains(field) && !v[field].get<std::string>().empty())
                        c["payload_sha256"] = v[field];
                if (v.contains("plaintext_sha256") &&
                    !v["plaintext_sha256"].get<std::string>().empty())
                    c["plaintext_sha256"] = v["plaintext_sha256"];
            }
        }
        // Encryption below loops over the cases alone, so a vector without a matching case would
        // otherwise go untested in silence.
        EXPECT_TRUE(listed) << "no nostr-tools checksum for " << v.dump();
    }
    for (const auto& c : cases) {
        const auto key = bytes32(c["conversation_key"]);
        const std::string plaintext = repeat(c["pattern"], c["repeat"]);
        // Confirms that the repeated pattern is the intended text before a payload mismatch is
        // blamed on the encryption.
        EXPECT_EQ(hex(nostr::sha256(plaintext)), c["plaintext_sha256"]);
        const auto payload = nostr::nip44::encrypt(key, plaintext, bytes32(c["nonce"]));
        ASSERT_TRUE(payload.has_value()) << payload.error().message;
        EXPECT_EQ(payload->size(), c["payload_length"].get<std::size_t>());
        EXPECT_EQ(hex(nostr::sha256(*payload)), c["payload_sha256"]) << c["repeat"];
        const auto decrypted = nostr::nip44::decrypt(key, *payload);
        ASSERT_TRUE(decrypted.has_value()) << decrypted.error().message;
        // A plain comparison keeps a failure from printing two very long strings.
        EXPECT_TRUE(*decrypted == plaintext);
    }
}

// The note of each vector doubles as the expected error text, so rewording a message in decrypt
// breaks this test.
TEST(Nip44, DecryptRefusesBadPayloads) {
    for (const auto& v : vectors()["invalid"]["decrypt"]) {
        const auto decrypted =
            nostr::nip44::decrypt(bytes32(v["conversation_key"]), v["payload"].get<std::string>());
        ASSERT_FALSE(decrypted.has_value()) << v["note"];
        // The refusal is for the vector's reason, not an earlier one.
        EXPECT_EQ(decrypted.error().message, v["note"]);
    }
}

TEST(Nip44, EncryptRefusesBadLengths) {
    const nostr::Bytes32 key{1};
    for (const auto& length : vectors()["invalid"]["encrypt_msg_lengths"]) {
        const auto size = length.get<std::size_t>();
        const auto payload = nostr::nip44::encrypt(key, std::string(size, 'a'));
        // The extended length prefix admits long messages; only the empty one
        // is refused at these sizes.
        EXPECT_EQ(payload.has_value(), size > 0) << size;
    }
    // Two bytes are an accepted length, so the refusal is for text that is not valid UTF-8.
    EXPECT_FALSE(nostr::nip44::encrypt(key, "\xff\xfe").has_value());
}

TEST(Nip44, DecryptRefusesShortPayloads) {
    const nostr::Bytes32 key{1};
    for (const auto& length : vectors()["invalid"]["decrypt_msg_lengths"]) {
        // Filling with 2 puts the supported version in the first byte, so an unknown version is
        // not what gets these refused.
        const std::vector<std::uint8_t> raw(length.get<std::size_t>(), 2);
        const auto decrypted = nostr::nip44::decrypt(key, nostr::base64_encode(raw));
        EXPECT_FALSE(decrypted.has_value()) << length;
    }
}

// Each failure names its cause: a flipped MAC byte, a payload that does not
// decode, a version byte the reader does not know.
TEST(Nip44, DecryptNamesTheFault) {
    const nostr::Bytes32 key{7};
    // Five bytes are padded to 32, so the raw payload is 1 version byte, 32 of nonce, 2 of length,
    // 32 of padded text and 32 of MAC: 99 bytes, or 132 base64 characters. The offsets below rest
    // on this layout.
    const std::string good = nostr::nip44::encrypt(key, "hello").value();
    auto raw = nostr::base64_decode(good).value();
    auto with = [&](std::size_t at, std::uint8_t value) {
        auto copy = raw;
        copy[at] = value;
        return nostr::base64_encode(copy);
    };
    struct Case {
        std::string payload;
        std::string message;
    };
    // Byte 40 lies in the ciphertext, which starts at 33; changing it must show as a MAC error
    // because the MAC covers it. A leading '#' is reported as an unknown version, not as bad
    // base64. Putting '!' last keeps all 132 characters, so decoding fails and not the size check,
    // while 131 characters fall one short of the smallest payload.
    const Case cases[] = {
        {with(raw.size() - 1, raw.back() ^ 1), "invalid MAC"},
        {with(40, raw[40] ^ 1), "invalid MAC"},
        {with(0, 1), "unknown encryption version 1"},
        {"#" + good.substr(1), "unknown encryption version"},
        {"", "unknown encryption version"},
        {good.substr(0, good.size() - 1) + "!", "invalid base64"},
        {good.substr(0, 131), "invalid payload size"},
    };
    for (const auto& c : cases) {
        const auto decrypted = nostr::nip44::decrypt(key, c.payload);
        ASSERT_FALSE(decrypted.has_value()) << c.message;
        EXPECT_EQ(decrypted.error().message, c.message);
    }
    // The untouched payload still opens, so the failures above come from the changes made to it.
    EXPECT_EQ(nostr::nip44::decrypt(key, good).value(), "hello");
}

TEST(Nip44, FreshNonceMakesEveryPayloadDifferent) {
    const nostr::Bytes32 key{9};
    const auto first = nostr::nip44::encrypt(key, "same text").value();
    const auto second = nostr::nip44::encrypt(key, "same text").value();
    // No nonce is passed, so encrypt has to pick one itself. Equal payloads would mean that it had
    // reused a nonce under the same key.
    EXPECT_NE(first, second);
    EXPECT_EQ(nostr::nip44::decrypt(key, first).value(), "same text");
    EXPECT_EQ(nostr::nip44::decrypt(key, second).value(), "same text");
}

}  // namespace
