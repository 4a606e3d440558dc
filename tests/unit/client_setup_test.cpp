/*
 * Covers the way from a key and an auth tag given as text to a ready client.
 * normalize_auth_tag_input turns a loosely written tag into JSON, and setup_client parses the key,
 * checks the tag against it and stores both. The helpers sign attestations with a separate owner
 * key, so a test can make a tag that fits the client's key or one that fits another.
 */
#include "cli/client_setup.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "nostr/hex.h"
#include "nostr/keys.h"
#include "sdk/auth_tag.h"

namespace {

using korvel::CliError;
using korvel::cli::normalize_auth_tag_input;
using korvel::cli::setup_client;

constexpr const char* kSecret = "576d55d737c0b90accaa18dd7fe98283cc1e8da45fd97daf1999c116bc83ca9d";
// Must remain the public key of kSecret, because the expected verification error quotes it.
constexpr const char* kPubkey = "2c9721edeae58b4eb03d1907c6e461e757f217a08fd5aae3a5460d8a0f5aa500";
constexpr const char* kOwnerSecret =
    "d9c83e2b924d5b9e712d3dfcd5b938fba141bbd6599dbbf9eee17b4603eb4475";

// An owner's attestation of `agent` with the given conditions.
nostr::Tag attestation(const nostr::Bytes32& agent, const std::string& conditions) {
    auto owner = nostr::Keys::parse(kOwnerSecret).value();
    auto preimage = korvel::sdk::nip_oa::build_preimage(agent, conditions);
    auto signature = owner.sign(nostr::sha256(preimage)).value();
    return {"auth", owner.public_key_hex(), conditions, nostr::to_hex(signature)};
}

nostr::Bytes32 own_key() {
    return nostr::Keys::parse(kSecret).value().public_key();
}

TEST(NormalizeAuthTagInput, AcceptsJsonOrABareListOfFourWords) {
    // A bare list is rewritten only if it splits into exactly four fields without quotes; an empty
    // field counts, so `[auth, a, b,]` qualifies and the list of five does not. Text that cannot
    // be rewritten comes back trimmed but otherwise unchanged, leaving the refusal to the later
    // check. The third input starts with a Unicode em space, so trimming goes beyond ASCII.
    const std::pair<std::string, std::string> cases[] = {
        {R"(  ["auth","a","","s"]  )", R"(["auth","a","","s"])"},
        {"[auth, a, kind=1, s]", R"(["auth","a","kind=1","s"])"},
        {"\xE2\x80\x83[auth,a,,s]\n", R"(["auth","a","","s"])"},
        {"[auth, a, b, c, d]", "[auth, a, b, c, d]"},
        {"[auth, \"a, b, c]", "[auth, \"a, b, c]"},
        {"[auth, a, b,]", R"(["auth","a","b",""])"},
        {"42", "42"},
        {"{\"x\":1}", "{\"x\":1}"},
        {"   ", ""},
        {"auth", "auth"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(normalize_auth_tag_input(input), expected) << input;
}

TEST(SetupClient, ReportsKeyAndAuthTagFailuresInOrderWithoutTheKey) {
    const std::string bad_key = "zz69956c8b6a100832fe4e59a60af15a98d8d67748df087077eeff17161dfe68";
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> tag;
        CliError::Kind kind;
        std::string prefix;
    };
    // The first two rows also carry a bad tag, and the key's error wins, so the key is examined
    // first. A key with a leading space is refused, not trimmed. A tag of blanks counts as given
    // and fails as JSON.
    const Case cases[] = {
        {std::nullopt, "garbage", CliError::Kind::Auth,
         "auth error: KORVEL_PRIVATE_KEY is required (use --private-key or set env var)"},
        {bad_key, "garbage", CliError::Kind::Key, "key error: invalid KORVEL_PRIVATE_KEY: "},
        {"nsec1qqqq", std::nullopt, CliError::Kind::Key, "key error: invalid KORVEL_PRIVATE_KEY: "},
        {std::string(" ") + kSecret, std::nullopt, CliError::Kind::Key,
         "key error: invalid KORVEL_PRIVATE_KEY: "},
        {kSecret, "   ", CliError::Kind::Auth,
         "auth error: KORVEL_AUTH_TAG is malformed: invalid input: invalid JSON: "},
        {kSecret, "[auth, a, b, c, d]", CliError::Kind::Auth,
         "auth error: KORVEL_AUTH_TAG is malformed: "},
    };
    for (const auto& c : cases) {
        auto client = setup_client("http://127.0.0.1:1", c.key, c.tag);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().kind(), c.kind);
        EXPECT_TRUE(client.error().text().starts_with(c.prefix)) << client.error().text();
        // Error texts get shown to users, so the key must not appear in them. The second search is
        // needed for the key with a leading space, which the first would miss if the message
        // printed it without the space.
        if (c.key) {
            EXPECT_EQ(client.error().text().find(*c.key), std::string::npos)
                << client.error().text();
            EXPECT_EQ(client.error().text().find(kSecret), std::string::npos);
        }
    }
}

TEST(SetupClient, RefusesAnAttestationIssuedForAnotherAgent) {
    // The attestation is valid in itself, just for a random other key, so the refusal can come
    // only from comparing it with the client's own key.
    auto other_agent = nostr::Keys::generate().public_key();
    auto tag = nlohmann::json(attestation(other_agent, "")).dump();
    auto client = setup_client("http://127.0.0.1:1", kSecret, tag);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text(),
              std::string("auth error: KORVEL_AUTH_TAG verification failed for pubkey ") + kPubkey +
                  ": invalid input: signature verification failed: signature failed verification");
    EXPECT_EQ(client.error().exit_status(), 3);
}

TEST(SetupClient, StoresTheVerifiedTagAsCompactJson) {
    auto tag = attestation(own_key(), "kind=1");
    const std::string expected_json = nlohmann::json(tag).dump();
    // Both spellings hold the same four values. The bare one works because hex digits and "kind=1"
    // contain no comma or quote.
    const std::string bare = "  [" + tag[0] + ", " + tag[1] + ", " + tag[2] + ", " + tag[3] + "] ";
    const std::string spaced = "[ \"auth\" , \"" + tag[1] + "\", \"kind=1\",\n\"" + tag[3] + "\" ]";
    for (const auto& input : {bare, spaced}) {
        auto client = setup_client("http://127.0.0.1:1", kSecret, input);
        ASSERT_TRUE(client) << client.error().text();
        EXPECT_EQ(client->auth_tag(), std::optional<nostr::Tag>(tag));
        // The stored JSON is a compact print of the parsed tag, not the text that was passed in.
        EXPECT_EQ(client->auth_tag_json(), std::optional<std::string>(expected_json));
        EXPECT_EQ(client->base_url(), "http://127.0.0.1:1");
    }
    // An empty string means no tag, the same as an unset one, unlike the string of blanks refused
    // above.
    for (const std::optional<std::string>& none :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto client = setup_client("http://127.0.0.1:1", kSecret, none);
        ASSERT_TRUE(client);
        EXPECT_FALSE(client->auth_tag());
        EXPECT_FALSE(client->auth_tag_json());
    }
}

}  // namespace
