/*
 * Checks the steps that turn mentions in a message into a list of public keys to notify. Keys
 * typed by the user are normalized, and names are looked up in a table built from member profiles.
 * Both lists are then merged with the keys found as URIs, and the result is compared with the
 * channel's member list. Whoever is left over goes into an error that carries a ready command. The
 * steps are tested separately with hand-made input, so a table or list here need not come from the
 * step before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/commands/messages/mentions.h"
#include "nostr/hex.h"
#include "nostr/nip19.h"

namespace {

using korvel::CliError;
using nlohmann::json;
namespace messages = korvel::cli::messages;

// Two keys on the curve (the e2e test keys) and one 64-hex text that is not.
const std::string kAlice = "2c9721edeae58b4eb03d1907c6e461e757f217a08fd5aae3a5460d8a0f5aa500";
const std::string kBob = "d37905ee027aea6960f7551260afa530bdcd8c3549f4cc10ef0942a65e72feb7";
// Read as a number, 64 f digits exceed the secp256k1 field prime, so no curve point has this x
// coordinate.
const std::string kOffCurve = std::string(64, 'f');

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return std::toupper(c); });
    return text;
}

// The hex text must decode to 32 bytes, since the result is dereferenced unchecked.
std::string npub(const std::string& hex) {
    return nostr::encode_npub(*nostr::from_hex32(hex));
}

// A distinct, well-formed 64-hex key for index i.
std::string key(int i) {
    // Starting from 1000 gives four digits, so key(3) is 60 zeros followed by 1003.
    std::string hex = std::to_string(1000 + i);
    return std::string(64 - hex.size(), '0') + hex;
}

// The first three entries are spellings of one key and the last two of another, so five inputs
// give two lower-case keys in first-seen order. Trimming covers the ideographic space U+3000 as
// well as ASCII blanks.
TEST(ExplicitMentions, AcceptHexNpubAndNostrUriOnceEach) {
    auto keys = messages::normalize_explicit_mentions(
        {upper(kAlice), " " + kAlice + "\n", npub(kAlice), "nostr:" + npub(kBob), "\u3000" + kBob});
    ASSERT_TRUE(keys) << keys.error().message();
    EXPECT_EQ(*keys, (std::vector<std::string>{kAlice, kBob}));
    EXPECT_EQ(messages::normalize_explicit_mentions({}).value(), std::vector<std::string>{});
}

// One bad value fails the whole call, even after a good one, and the error quotes it untrimmed: "
// alice " keeps its blanks. The nostr: prefix is accepted before an npub but not before plain hex.
TEST(ExplicitMentions, RefuseNonKeysAsTypedAndMoreThanFifty) {
    for (const std::string& bad :
         std::vector<std::string>{" alice ", kAlice.substr(1), "npub1xyz", "nostr:" + kAlice}) {
        auto keys = messages::normalize_explicit_mentions({kBob, bad});
        ASSERT_FALSE(keys) << bad;
        EXPECT_EQ(keys.error().kind(), CliError::Kind::User);
        EXPECT_EQ(keys.error().message(), "invalid --mention pubkey: " + bad);
    }
    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(key(i));
    // The limit applies to distinct keys: key(3) is already in the list, so 51 values still give
    // 50 keys. Adding key(50) makes 51 distinct keys and fails.
    auto repeated = fifty;
    repeated.push_back(upper(key(3)));
    EXPECT_EQ(messages::normalize_explicit_mentions(repeated).value().size(), 50u);
    fifty.push_back(key(50));
    auto too_many = messages::normalize_explicit_mentions(fifty);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().kind(), CliError::Kind::User);
    EXPECT_EQ(too_many.error().message(), "too many --mention values (max 50)");
}

// Bob is listed twice and comes back twice, as the list is not deduplicated. The off-curve key,
// the 62-digit key, the missing value, the number and the upper-case P tag are dropped without an
// error.
TEST(MemberList, KeepsValidCurveKeysInTagOrderLowerCased) {
    json event = {
        {"kind", 39002},
        {"tags",
         json::array({json::array({"d", "chan"}), json::array({"p", upper(kBob), "", "admin"}),
                      json::array({"p", kOffCurve}), json::array({"p", kAlice.substr(2)}),
                      json::array({"p"}), json::array({"p", 5}), json::array({"P", kAlice}),
                      json::array({"p", kAlice}), json::array({"p", kBob})})}};
    EXPECT_EQ(messages::parse_member_pubkeys(event),
              (std::vector<std::string>{kBob, kAlice, kBob}));
    EXPECT_TRUE(messages::parse_member_pubkeys(json{{"kind", 39002}}).empty());
    EXPECT_TRUE(messages::parse_member_pubkeys(json::array()).empty());
}

// The content of a profile is JSON kept inside a string. An object or array is dumped into that
// string, while a json string goes in raw, which is how unparsable content gets built.
json profile(const std::string& pubkey, const json& content) {
    return {{"pubkey", pubkey},
            {"content", content.is_string() ? content.get<std::string>() : content.dump()}};
}

// A display_name that is empty or no string still blocks the name field, so k3 and k4 add nothing.
// Alice is listed as "Release Bot" and not as "rb", and she shares the lower-case entry with Bob.
TEST(ProfileNames, DisplayNameWinsWithoutFallbackAndKeysCollectPerLowerName) {
    auto table = messages::build_profile_names({
        profile(kAlice, {{"display_name", "Release Bot"}, {"name", "rb"}}),
        profile(kBob, {{"name", "release bot"}}),
        profile("k3", {{"display_name", ""}, {"name", "ignored"}}),
        profile("k4", {{"display_name", 5}, {"name", "ignored"}}),
        profile("k5", json("not json")),
        profile("k6", json::array({"name"})),
        json{{"pubkey", 6}, {"content", R"({"name":"x"})"}},
        profile("k7", {{"name", "Ana"}}),
    });
    EXPECT_EQ(table.known_names, (std::vector<std::string>{"Release Bot", "release bot", "Ana"}));
    ASSERT_EQ(table.keys_by_name.size(), 2u);
    EXPECT_EQ(table.keys_by_name.at("release bot"), (std::vector<std::string>{kAlice, kBob}));
    EXPECT_EQ(table.keys_by_name.at("ana"), (std::vector<std::string>{"k7"}));
}

TEST(NameResolution, UniqueNamesNotifyOthersFailUnlessAnIdentityIsExplicit) {
    messages::ProfileNames table;
    table.keys_by_name = {{"ana", {kAlice}}, {"release bot", {kAlice, kBob}}, {"empty", {}}};
    const std::string unknown =
        "mention '@zed' does not match a current channel member; retry with --mention <pubkey>";
    const std::string ambiguous = "mention '@release bot' is ambiguous; candidates: " + kAlice +
                                  ", " + kBob + ". Retry with --mention <pubkey>";
    struct Case {
        std::vector<std::string> names;
        bool explicit_identity;
        std::vector<std::string> keys;
        std::string error;
    };
    // An empty error text marks a row that must succeed. Without an explicit identity the first
    // name that fails decides the error; with one, unknown and ambiguous names are dropped and
    // unique ones still resolve.
    const Case cases[] = {
        {{}, false, {}, ""},
        {{"ana", "ana"}, false, {kAlice, kAlice}, ""},
        {{"ana", "zed"}, false, {}, unknown},
        {{"zed", "release bot"}, true, {}, ""},
        {{"ana", "release bot", "zed"}, true, {kAlice}, ""},
        {{"release bot", "zed"}, false, {}, ambiguous},
        {{"empty"},
         false,
         {},
         "mention '@empty' does not match a current channel member; retry with --mention <pubkey>"},
    };
    for (const auto& c : cases) {
        auto keys = messages::resolve_names_to_pubkeys(c.names, table, c.explicit_identity);
        if (c.error.empty()) {
            ASSERT_TRUE(keys) << keys.error().message();
            EXPECT_EQ(*keys, c.keys);
        } else {
            ASSERT_FALSE(keys);
            EXPECT_EQ(keys.error().kind(), CliError::Kind::User);
            EXPECT_EQ(keys.error().message(), c.error);
        }
    }

    messages::ProfileNames none;
    EXPECT_TRUE(messages::resolve_names_to_pubkeys({"ana"}, none, true).value().empty());
    auto first = messages::resolve_names_to_pubkeys({"zed", "ana"}, none, false);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), unknown);
}

// Repeats across the three lists collapse onto the first position, giving Bob, Alice, k9. The
// value k9 is no valid key, which shows that merging does not check the form.
TEST(MergeAndMissing, OrderIsExplicitUriResolvedAndTheLimitCountsTheWhole) {
    auto merged = messages::merge_message_mentions({kBob}, {kAlice, kBob}, {kAlice, "k9"});
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, (std::vector<std::string>{kBob, kAlice, "k9"}));
    EXPECT_EQ(messages::missing_members(*merged, {kAlice, kBob}), std::vector<std::string>{"k9"});
    EXPECT_EQ(messages::missing_members(*merged, {}), *merged);

    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(key(i));
    EXPECT_TRUE(messages::merge_message_mentions(fifty, {key(0)}, {}));
    auto over = messages::merge_message_mentions(fifty, {key(50)}, {});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), CliError::Kind::User);
    EXPECT_EQ(over.error().message(), "too many unique message mentions (max 50)");
}

// The channel appears as it was typed and the keys stay in the order given, Bob before Alice.
// Adjacent raw literals join before the + operators run, so the pieces form one JSON text.
TEST(MissingMemberError, IsACompactObjectWithTheAddMemberHint) {
    auto error =
        messages::missing_member_error("6F1C2A3E-8B4D-4C5E-9F60-718293A4B5C6", {kBob, kAlice});
    EXPECT_EQ(error.kind(), CliError::Kind::User);
    EXPECT_EQ(
        error.message(),
        R"({"add_member_command":"korvel channels add-member --channel 6F1C2A3E-8B4D-4C5E-9F60-718293A4B5C6 )"
        R"(--pubkey <pubkey> --role <member|bot>","message":"mentioned pubkeys are not channel members; add )"
        R"(them explicitly before retrying","missing_member_pubkeys":[")" +
            kBob + R"(",")" + kAlice + R"("]})");
}

TEST(EventMentionKeys, AreThePTagValuesInOrder) {
    nostr::Event event;
    event.tags = {{"h", "c"}, {"p", kBob}, {"p"}, {"e", "x"}, {"p", kAlice, "relay"}, {"P", "z"}};
    EXPECT_EQ(messages::event_mention_pubkeys(event), (std::vector<std::string>{kBob, kAlice}));
}

}  // namespace
