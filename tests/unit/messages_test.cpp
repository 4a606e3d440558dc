// The messages group: its lookups, mention stage, reading filters and
// orders, and the pure halves of its writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/commands/messages/lookup.h"
#include "cli/commands/messages/mentions.h"
#include "cli/commands/messages/read.h"
#include "cli/commands/messages/write.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/json_walk.h"
#include "nostr/nip19.h"

namespace lookup_cases {

using korvel::CliError;
using nlohmann::json;
namespace messages = korvel::cli::messages;

// Each id is 64 hex digits long, two of prefix and 62 of filler, which is the length the tag scan
// asks for. Cutting one digit off, as a row below does, is enough to make the id unusable.
const std::string kRoot = "aa" + std::string(62, '1');
const std::string kReply = "bb" + std::string(62, '2');
const std::string kOther = "cc" + std::string(62, '3');
// Input and expected output at once, because a parsed channel prints in lower case with hyphens.
const std::string kChannel = "6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6";

// For well-formed ids alone: the decoded value is dereferenced without a test, so bad hex must not
// be passed in.
nostr::Bytes32 id_of(const std::string& hex) {
    return *nostr::from_hex32(hex);
}

// Gives lower-case digits whatever case the id was decoded from, so results can be compared with
// the lower-case constants.
std::string hex(const nostr::Bytes32& bytes) {
    return nostr::to_hex(bytes);
}

// The scan does not stop at a reply mark, since a root mark may still follow, and it does not stop
// at the first root mark either. With kRoot and then kOther both marked root, the answer is
// kOther.
TEST(ThreadRootScan, PrefersTheLastRootMarkOverReplyMarks) {
    struct Case {
        const char* name;
        json tags;
        std::optional<std::string> root;
    };
    // Mixed-case input shows that the scan returns the text of the tag and not a re-encoded id.
    const std::string upper = "AB" + std::string(62, 'C');
    // Rows giving nullopt cover input that is no array, tags that are no e tag, a missing or
    // non-string marker, an unknown marker and an id that is not 64 hex digits. The last row mixes
    // a string, a number and an upper-case E tag with one good tag; its fifth element, x, does no
    // harm.
    const Case cases[] = {
        {"not an array", json::object(), std::nullopt},
        {"null", json(), std::nullopt},
        {"no e tags", json::array({json::array({"h", kChannel})}), std::nullopt},
        {"reply only", json::array({json::array({"e", kReply, "", "reply"})}), kReply},
        {"reply then root",
         json::array(
             {json::array({"e", kReply, "", "reply"}), json::array({"e", kRoot, "", "root"})}),
         kRoot},
        {"root then reply",
         json::array(
             {json::array({"e", kRoot, "", "root"}), json::array({"e", kReply, "", "reply"})}),
         kRoot},
        {"two roots, the later wins",
         json::array(
             {json::array({"e", kRoot, "", "root"}), json::array({"e", kOther, "", "root"})}),
         kOther},
        {"three elements have no marker", json::array({json::array({"e", kRoot, "root"})}),
         std::nullopt},
        {"63-digit id is ignored", json::array({json::array({"e", kRoot.substr(1), "", "root"})}),
         std::nullopt},
        {"non-hex id is ignored",
         json::array({json::array({"e", "zz" + kRoot.substr(2), "", "root"})}), std::nullopt},
        {"other markers are ignored", json::array({json::array({"e", kRoot, "", "mention"})}),
         std::nullopt},
        {"marker must be a string", json::array({json::array({"e", kRoot, "", 1})}), std::nullopt},
        {"upper-case id kept as written", json::array({json::array({"e", upper, "", "root"})}),
         upper},
        {"junk entries are skipped",
         json::array({"e", 5, json::array({"E", kOther, "", "root"}),
                      json::array({"e", kRoot, "", "root", "x"})}),
         kRoot},
    };
    for (const auto& c : cases) {
        // The scan takes the value check_json yields from text, so the table's json is dumped
        // first. The named string stays alive for the whole comparison, whether or not that value
        // refers back into it.
        const std::string tags = c.tags.dump();
        EXPECT_EQ(messages::find_root_from_tags(*nostr::check_json(tags)), c.root) << c.name;
    }
}

// Two levels of choice are tested together. Only the first event of the answer counts, and within
// it the first h tag whose value is a string, here the third tag. Reading the second event would
// give the UUID starting with 11111111.
TEST(ChannelFromAnswer, ReadsTheFirstUsableHTagOfTheFirstEvent) {
    const std::string id = kReply;
    auto first_later_valid = messages::channel_from_answer(
        json::array(
            {{{"tags", json::array({json::array({"h", 7}), json::array({"h"}),
                                    json::array({"h", kChannel})})}},
             {{"tags", json::array({json::array({"h", "11111111-2222-3333-4444-555555555555"})})}}})
            .dump(),
        id);
    ASSERT_TRUE(first_later_valid);
    EXPECT_EQ(first_later_valid->to_string(), kChannel);

    // The UUID parser takes 32 digits without hyphens and in upper case; printing restores the
    // usual form, so the result equals kChannel.
    auto upper = messages::channel_from_answer(
        json::array(
            {{{"tags", json::array({json::array({"h", "6F1C2A3E8B4D4C5E9F60718293A4B5C6"})})}}})
            .dump(),
        id);
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->to_string(), kChannel);
}

// Every row expects kind Other, so it is the message that tells these failures apart. The id is
// written in mixed case because the messages must repeat it as given.
TEST(ChannelFromAnswer, NamesEachWayTheLookupCanFail) {
    const std::string id = "AB" + std::string(62, 'c');
    struct Case {
        std::string answer;
        CliError::Kind kind;
        std::string message;
    };
    // The rows go from the outside in: text that does not parse, an answer that is no array, no
    // event, no tags array, no h tag, and an h value that is no UUID. In the last row a valid
    // channel follows "general", yet the error still names "general", so a bad string value is not
    // skipped in favour of a later one.
    const Case cases[] = {
        {"not json", CliError::Kind::Other, "failed to parse query response: "},
        {"{}", CliError::Kind::Other, "query response is not an array"},
        {"[]", CliError::Kind::Other, "event " + id + " not found"},
        {R"([{"id":"x"}])", CliError::Kind::Other, "event missing 'tags' field"},
        {R"([{"tags":{}}])", CliError::Kind::Other, "event missing 'tags' field"},
        // An element that is no object is no event.
        {R"([5])", CliError::Kind::Other, "event " + id + " not found"},
        {R"([{"tags":[["e","x"],["H","x"]]}])", CliError::Kind::Other,
         "event " + id + " has no h-tag — cannot determine channel"},
        {R"([{"tags":[["h","general"],["h",")" + kChannel + R"("]]}])", CliError::Kind::Other,
         "event h-tag is not a valid UUID: general"},
    };
    for (const auto& c : cases) {
        auto result = messages::channel_from_answer(c.answer, id);
        // Must be fatal: error() is read right after, and that makes sense for a failed result
        // alone.
        ASSERT_FALSE(result) << c.answer;
        EXPECT_EQ(result.error().kind(), c.kind) << c.answer;
        // Rows whose message ends in a colon and a space are matched as a prefix, since the parser
        // adds a detail of its own. The length comparison then makes sure that the detail is not
        // empty. Other rows must match in full.
        if (c.message.ends_with(": ")) {
            EXPECT_TRUE(result.error().message().starts_with(c.message))
                << result.error().message();
            EXPECT_GT(result.error().message().size(), c.message.size());
        } else {
            EXPECT_EQ(result.error().message(), c.message) << c.answer;
        }
    }
}

// The parent stays the message replied to, while the root depends on the parent's own tags. With
// no mark the parent is the root; with a reply mark alone that target is the root; with both marks
// the root mark wins, so kOther is ignored.
TEST(ThreadFromAnswer, FindsTheRootOfTheRepliedMessagesThread) {
    const auto parent = id_of(kReply);
    struct Case {
        const char* name;
        json answer;
        std::string root;
    };
    // The doubled inner braces make an object: one string-led pair becomes the member "tags". The
    // surrounding json::array keeps the answer a list of events.
    const Case cases[] = {
        {"parent without e tags is a root", json::array({{{"tags", json::array()}}}), kReply},
        {"parent without tags member", json::array({{{"id", kReply}}}), kReply},
        {"direct reply to a root names it with the reply mark",
         json::array({{{"tags", json::array({json::array({"e", kRoot, "", "reply"})})}}}), kRoot},
        {"nested reply names the root with the root mark",
         json::array({{{"tags", json::array({json::array({"e", kRoot, "", "root"}),
                                             json::array({"e", kOther, "", "reply"})})}}}),
         kRoot},
        {"a root mark naming the parent itself",
         json::array({{{"tags", json::array({json::array({"e", kReply, "", "root"})})}}}), kReply},
    };
    for (const auto& c : cases) {
        auto thread = messages::thread_from_answer(c.answer.dump(), kReply, parent);
        // The streamed text is evaluated when the assertion fails, so error() is not called on a
        // good result.
        ASSERT_TRUE(thread) << c.name << ": " << thread.error().message();
        EXPECT_EQ(hex(thread->parent), kReply) << c.name;
        EXPECT_EQ(hex(thread->root), c.root) << c.name;
    }
}

// An empty array, an object and a string give the same "not found" message here, whereas
// channel_from_answer tells a non-array answer apart. Text that does not parse keeps its own
// message in both.
TEST(ThreadFromAnswer, MissingParentAndBadAnswers) {
    const std::string upper = "BB" + std::string(62, '2');
    // The same 32 bytes as kReply, decoded from upper-case digits. The text and the bytes are
    // passed side by side: the text appears in the error message, and the bytes become the parent.
    const auto parent = id_of(upper);
    for (const char* answer : {"[]", "{}", "\"text\""}) {
        auto thread = messages::thread_from_answer(answer, upper, parent);
        ASSERT_FALSE(thread);
        EXPECT_EQ(thread.error().kind(), CliError::Kind::Other);
        EXPECT_EQ(thread.error().message(), "parent event " + upper + " not found");
    }
    auto broken = messages::thread_from_answer("[", upper, parent);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message().starts_with("failed to parse query response: "));

    // The root text is compared with the reply-to text byte for byte: the
    // same id in another case is parsed as a root of its own.
    auto same_id = messages::thread_from_answer(
        json::array({{{"tags", json::array({json::array({"e", kReply, "", "root"})})}}}).dump(),
        upper, parent);
    // The comparison of texts fails here, but decoding the tag gives the same bytes as the parent,
    // so the printed root is kReply either way.
    ASSERT_TRUE(same_id);
    EXPECT_EQ(hex(same_id->root), kReply);
}

}  // namespace lookup_cases

namespace mentions_cases {

using korvel::CliError;
using nlohmann::json;
namespace messages = korvel::cli::messages;

// Two keys on the curve (the e2e test keys) and one 64-hex text that is not.
const std::string kAlice = "2c9721edeae58b4eb03d1907c6e461e757f217a08fd5aae3a5460d8a0f5aa500";
const std::string kBob = "d37905ee027aea6960f7551260afa530bdcd8c3549f4cc10ef0942a65e72feb7";
// Well-formed hex that passes a length and digit check. It is larger than the secp256k1 field
// prime, so it fails as an x coordinate, and this lets the member list test tell a curve check
// from a format check.
const std::string kOffCurve = std::string(64, 'f');

// Works on its own copy, so the constants stay unchanged. Meant for ASCII text such as hex keys,
// where digits pass through and a to f change case.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return std::toupper(c); });
    return text;
}

// Builds the bech32 form from the hex constant at run time, so both spellings surely name the same
// key. The hex must be valid, as the decoded value is not tested.
std::string npub(const std::string& hex) {
    return nostr::encode_npub(*nostr::from_hex32(hex));
}

// A distinct, well-formed 64-hex key for index i.
std::string key(int i) {
    // Four digits for indexes 0 to 8999, padded on the left: key(0) ends in 1000 and key(50) in
    // 1050. These keys are used where the count matters and not who they belong to.
    std::string hex = std::to_string(1000 + i);
    return std::string(64 - hex.size(), '0') + hex;
}

// Duplicates are found after normalizing, not by comparing the typed text: upper-case hex, padded
// hex and npub all become kAlice. The order follows the first appearance, and an empty list is a
// success with no keys.
TEST(ExplicitMentions, AcceptHexNpubAndNostrUriOnceEach) {
    auto keys = messages::normalize_explicit_mentions(
        {upper(kAlice), " " + kAlice + "\n", npub(kAlice), "nostr:" + npub(kBob), "\u3000" + kBob});
    ASSERT_TRUE(keys) << keys.error().message();
    EXPECT_EQ(*keys, (std::vector<std::string>{kAlice, kBob}));
    EXPECT_EQ(messages::normalize_explicit_mentions({}).value(), std::vector<std::string>{});
}

TEST(ExplicitMentions, RefuseNonKeysAsTypedAndMoreThanFifty) {
    for (const std::string& bad :
         std::vector<std::string>{" alice ", kAlice.substr(1), "npub1xyz", "nostr:" + kAlice}) {
        // A good key comes first to show that nothing is returned for the part that worked. The
        // message must hold the value exactly as typed, blanks and prefix included, so that the
        // user can find it in the command.
        auto keys = messages::normalize_explicit_mentions({kBob, bad});
        ASSERT_FALSE(keys) << bad;
        EXPECT_EQ(keys.error().kind(), CliError::Kind::User);
        EXPECT_EQ(keys.error().message(), "invalid --mention pubkey: " + bad);
    }
    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(key(i));
    // Copied before the list grows, so both sides of the limit start from the same 50 keys: one
    // more value that repeats a key passes, and one more new key is refused.
    auto repeated = fifty;
    repeated.push_back(upper(key(3)));
    EXPECT_EQ(messages::normalize_explicit_mentions(repeated).value().size(), 50u);
    fifty.push_back(key(50));
    auto too_many = messages::normalize_explicit_mentions(fifty);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().kind(), CliError::Kind::User);
    EXPECT_EQ(too_many.error().message(), "too many --mention values (max 50)");
}

// The nine tags yield Bob, Alice, Bob. Tag order and the repeat are kept, extra elements such as
// "admin" are ignored, and the tag name is compared with its case, so the P tag for Alice does not
// count.
TEST(MemberList, KeepsValidCurveKeysInTagOrderLowerCased) {
    json event = {
        {"kind", 39002},
        {"tags",
         json::array({json::array({"d", "chan"}), json::array({"p", upper(kBob), "", "admin"}),
                      json::array({"p", kOffCurve}), json::array({"p", kAlice.substr(2)}),
                      json::array({"p"}), json::array({"p", 5}), json::array({"P", kAlice}),
                      json::array({"p", kAlice}), json::array({"p", kBob})})}};
    // Dumps the value and passes it through check_json, because the parser reads a checked
    // document. The local string lives until the parser has returned its keys.
    auto members = [](const json& value) {
        const std::string text = value.dump();
        return messages::parse_member_pubkeys(*nostr::check_json(text));
    };
    EXPECT_EQ(members(event), (std::vector<std::string>{kBob, kAlice, kBob}));
    // An event without tags and a value that is no object both count as having no members and are
    // not reported as errors.
    EXPECT_TRUE(members(json{{"kind", 39002}}).empty());
    EXPECT_TRUE(members(json::array()).empty());
}

// A json string is used as the content unchanged, so json("not json") gives content that does not
// parse; other values are dumped first. A function of the same name and signature stands in
// read_cases, and the namespaces keep the two apart.
json profile(const std::string& pubkey, const json& content) {
    return {{"pubkey", pubkey},
            {"content", content.is_string() ? content.get<std::string>() : content.dump()}};
}

TEST(ProfileNames, DisplayNameWinsWithoutFallbackAndKeysCollectPerLowerName) {
    // Eight of these nine entries have a content string that could offer a name or tempt the
    // parser to guess one. An array as content, a numeric pubkey and unparsable content are
    // skipped without failing the rest of the answer.
    const std::string answer =
        json::array({
                        profile(kAlice, {{"display_name", "Release Bot"}, {"name", "rb"}}),
                        profile(kBob, {{"name", "release bot"}}),
                        profile("k3", {{"display_name", ""}, {"name", "ignored"}}),
                        profile("k4", {{"display_name", 5}, {"name", "ignored"}}),
                        profile("k5", json("not json")),
                        profile("k6", json::array({"name"})),
                        json{{"pubkey", 6}, {"content", R"({"name":"x"})"}},
                        profile("k7", {{"name", "Ana"}}),
                        // A name no "@" of the text starts is left out.
                        profile("k8", {{"name", "Zed"}}),
                    })
            .dump();
    // The text mentions @rb, @ignored and @x on purpose: those names are left out because of the
    // profile rules and not because the text lacks them. "Ana" is kept through "@ana", so the
    // comparison with the text ignores case.
    auto table = messages::build_profile_names(*nostr::check_json(answer),
                                               "@release bot @Release Bot @ana @rb @ignored @x");
    // Known names keep their original spelling and order, while the table's keys are in lower
    // case. The two spellings of the release bot are therefore two known names but one table entry
    // with two keys, which makes that name ambiguous.
    EXPECT_EQ(table.known_names, (std::vector<std::string>{"Release Bot", "release bot", "Ana"}));
    ASSERT_EQ(table.keys_by_name.size(), 2u);
    EXPECT_EQ(table.keys_by_name.at("release bot"), (std::vector<std::string>{kAlice, kBob}));
    EXPECT_EQ(table.keys_by_name.at("ana"), (std::vector<std::string>{"k7"}));
}

TEST(NameResolution, UniqueNamesNotifyOthersFailUnlessAnIdentityIsExplicit) {
    messages::ProfileNames table;
    // Covers the three states a name can have: one key, several keys, and an entry without keys.
    // Names are in lower case, as build_profile_names stores them.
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
    // Repeated names give repeated keys, since removing duplicates is left to
    // merge_message_mentions. The row with "release bot" and "zed" reports the ambiguity because
    // that name comes first. With an explicit identity the same names are dropped, and ana still
    // resolves. An entry with no keys is treated like an unknown name.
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

    // With an empty table the flag alone decides between an empty success and an error. When both
    // names are unknown, the error names zed, the first one asked for.
    messages::ProfileNames none;
    EXPECT_TRUE(messages::resolve_names_to_pubkeys({"ana"}, none, true).value().empty());
    auto first = messages::resolve_names_to_pubkeys({"zed", "ana"}, none, false);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), unknown);
}

// The arguments are the explicit, URI and resolved keys in that order, and a key keeps its first
// place: Bob from the first list, Alice from the second, k9 from the third.
TEST(MergeAndMissing, OrderIsExplicitUriResolvedAndTheLimitCountsTheWhole) {
    auto merged = messages::merge_message_mentions({kBob}, {kAlice, kBob}, {kAlice, "k9"});
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, (std::vector<std::string>{kBob, kAlice, "k9"}));
    // The missing keys keep the order of the merged list. Against an empty member list all of them
    // are missing, so the same list comes back.
    EXPECT_EQ(messages::missing_members(*merged, {kAlice, kBob}), std::vector<std::string>{"k9"});
    EXPECT_EQ(messages::missing_members(*merged, {}), *merged);

    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(key(i));
    // The limit is checked on the merged result: 50 keys plus a repeat of key(0) stay at 50, while
    // key(50) makes 51. The wording differs from the limit on --mention values, so a user can tell
    // which one was hit.
    EXPECT_TRUE(messages::merge_message_mentions(fifty, {key(0)}, {}));
    auto over = messages::merge_message_mentions(fifty, {key(50)}, {});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), CliError::Kind::User);
    EXPECT_EQ(over.error().message(), "too many unique message mentions (max 50)");
}

// The error text is itself a JSON object on one line, with its keys in alphabetical order, so a
// program can read it. The channel keeps the case it was typed in, and <pubkey> stays a
// placeholder in the command because several keys may be missing.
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

// A p tag without a value is skipped and elements after the value, such as "relay", are ignored.
// The tag name is compared with its case, so P does not count.
TEST(EventMentionKeys, AreThePTagValuesInOrder) {
    nostr::Event event;
    event.tags = {{"h", "c"}, {"p", kBob}, {"p"}, {"e", "x"}, {"p", kAlice, "relay"}, {"P", "z"}};
    EXPECT_EQ(messages::event_mention_pubkeys(event), (std::vector<std::string>{kBob, kAlice}));
}

}  // namespace mentions_cases

namespace read_cases {

using korvel::CliError;
using korvel::cli::OutputFormat;
using nlohmann::json;
namespace messages = korvel::cli::messages;

// Bad items are dropped one at a time and do not spoil their neighbours: " 9,x,,+45001,-,9" gives
// 9, 45001, 9. The repeat stays because the list is not treated as a set.
TEST(KindsOption, SkipsWhatIsNotAnUnsignedNumberAndKeepsOrderAndRepeats) {
    struct Case {
        const char* text;
        std::vector<std::uint64_t> kinds;
    };
    // The long numbers mark the edge of 64 bits. 18446744073709551615 is the largest value that
    // fits and is kept; one more does not fit and is dropped, where a wrapping parser would give
    // 0.
    const Case cases[] = {
        {" 9,x,,+45001,-,9", {9, 45001, 9}},
        {"1,1984", {1, 1984}},
        {"\t7 , 8\n", {7, 8}},
        {"+,-5,++3,1e3,0x10", {}},
        {"18446744073709551615,18446744073709551616", {18446744073709551615ULL}},
        {"", {}},
        {",,,", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(messages::parse_kinds(c.text), c.kinds) << c.text;
}

// Absent options leave their field out, except for kinds and limit, which have defaults. Comparing
// the dumped text also catches a field that should not be there.
TEST(ReadingFilters, GetAppliesDefaultsCapsAndKindsOverride) {
    const std::string channel = "6F1C2A3E-8B4D-4C5E-9F60-718293A4B5C6";
    messages::GetOptions plain{channel, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(messages::get_filter(plain).dump(),
              R"({"#h":[")" + channel + R"("],"kinds":[9,40002,40008,45001,45003],"limit":50})");

    // Positions matter in this brace list: the limit is followed by the value for until and then
    // the one for since. Negative times pass through unchanged, 2^32 shows that since is wider
    // than 32 bits, and 1000 is capped to 200.
    messages::GetOptions full{channel, 1000u, -5, 4294967296LL, " 9,x,,+45001,-,9"};
    EXPECT_EQ(messages::get_filter(full).dump(),
              R"({"#h":[")" + channel +
                  R"("],"kinds":[9,45001,9],"limit":200,"since":4294967296,"until":-5})");

    // "a,b" parses to no kinds, and an empty list would ask for something other than the user
    // meant, so the defaults return. A limit of 0 counts as given.
    messages::GetOptions junk_kinds{channel, 0u, std::nullopt, std::nullopt, "a,b"};
    EXPECT_EQ(messages::get_filter(junk_kinds).dump(),
              R"({"#h":[")" + channel + R"("],"kinds":[9,40002,40008,45001,45003],"limit":0})");
}

// The two filters come from the same options. Replies are found by an #e reference within the
// channel, the root by its own id. The event id keeps its mixed case in both.
TEST(ReadingFilters, ThreadSendsRepliesThenRoot) {
    const std::string event = "AB" + std::string(62, 'c');
    messages::ThreadOptions plain{"c", event, std::nullopt, std::nullopt};
    EXPECT_EQ(messages::replies_filter(plain).dump(),
              R"({"#e":[")" + event +
                  R"("],"#h":["c"],"kinds":[9,40002,40003,40008,45003],"limit":100})");
    // 1000 is capped to 500 for the replies, and 7 is passed on as depth_limit, a field the plain
    // options leave out. Neither value touches the root filter.
    messages::ThreadOptions deep{"c", event, 1000u, 7u};
    EXPECT_EQ(
        messages::replies_filter(deep).dump(),
        R"({"#e":[")" + event +
            R"("],"#h":["c"],"depth_limit":7,"kinds":[9,40002,40003,40008,45003],"limit":500})");
    EXPECT_EQ(messages::root_filter(deep).dump(), R"({"ids":[")" + event + R"("],"limit":1})");
}

// The search text keeps its blanks, and a filter without a query or an author has no such field.
// The author comes from the second argument, already turned into a key; the text x in the options
// is not sent.
TEST(ReadingFilters, SearchAndProfileLookup) {
    messages::SearchOptions query{" check ", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(messages::search_filter(query, std::nullopt).dump(),
              R"({"kinds":[9,40002,45001,45003],"limit":20,"search":" check "})");
    messages::SearchOptions author{std::nullopt, "x", -1, 1000u};
    EXPECT_EQ(messages::search_filter(author, std::string("k")).dump(),
              R"({"authors":["k"],"kinds":[9,40002,45001,45003],"limit":100,"since":-1})");
    // Kind 0 is the profile metadata event of the Nostr protocol. The server's search may be
    // looser than the name asked for, which is why match_profiles_by_name compares whole names
    // afterwards.
    EXPECT_EQ(messages::profile_lookup_filter("Marlo").dump(),
              R"({"kinds":[0],"limit":100,"search":"Marlo"})");
}

// Like the helper in mentions_cases but with the kind field added, so that the entries look like
// complete profile events.
json profile(const std::string& pubkey, const json& content) {
    return {{"kind", 0},
            {"pubkey", pubkey},
            {"content", content.is_string() ? content.get<std::string>() : content.dump()}};
}

// Either name field may match, and an empty display_name does not block the name field as it does
// in build_profile_names. "Anabel" contains the search text but is not equal to it, so k2 is left
// out.
TEST(ProfileMatch, WholeNamesIgnoringAsciiCaseSortedAndDeduplicated) {
    // The matcher takes the answer as JSON text, so the list is dumped once and used for the three
    // searches.
    const std::string profiles =
        json::array({
                        profile("k3", {{"display_name", "Ana"}, {"name", "ana"}}),
                        profile("k1", {{"name", "ANA"}}),
                        profile("k3", {{"display_name", "Ana"}}),
                        profile("k2", {{"display_name", "Anabel"}, {"name", "x"}}),
                        profile("k4", json("not json")),
                        profile("k5", {{"display_name", ""}, {"name", "Ana"}}),
                        profile("k6", {{"display_name", "Ána"}}),
                        json{{"pubkey", 5}, {"content", R"({"name":"ana"})"}},
                        profile("k3", {{"display_name", "x"}, {"name", "ana"}}),
                    })
            .dump();
    auto matches = messages::match_profiles_by_name(profiles, "ANA");
    // Sorted by key and then by label. k3 gives the pair "Ana" twice, which collapses to one, and
    // a further pair "x", where the name field matched but the display name is shown.
    std::vector<messages::ProfileMatch> expected = {
        {"k1", "ANA"}, {"k3", "Ana"}, {"k3", "x"}, {"k5", "Ana"}};
    EXPECT_EQ(matches, expected);
    // Lower-casing covers ASCII letters, so á and Á stay different and the first search finds
    // nothing. The second one matches by exact spelling.
    EXPECT_EQ(messages::match_profiles_by_name(profiles, "ána"),
              std::vector<messages::ProfileMatch>{});
    EXPECT_EQ(messages::match_profiles_by_name(profiles, "Ána"),
              (std::vector<messages::ProfileMatch>{{"k6", "Ána"}}));
}

// No candidate and several candidates are both User errors, and both messages tell the user to
// pass a key instead. A single candidate yields its key.
TEST(ProfileMatch, PickNamesTheNoMatchAndAmbiguityErrors) {
    auto none = messages::pick_profile_match({}, "Marlo");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), CliError::Kind::User);
    EXPECT_EQ(none.error().message(),
              "no user found with name 'Marlo' — pass a hex pubkey or npub instead");

    auto one = messages::pick_profile_match({{"k1", "Marlo"}}, "Marlo");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, "k1");

    // Two more than the five that are written out, which leads to "… and 2 more". With exactly two
    // candidates, as further down, that part is left out.
    std::vector<messages::ProfileMatch> seven;
    for (int i = 1; i <= 7; ++i)
        seven.push_back({"k" + std::to_string(i), "M" + std::to_string(i)});
    auto many = messages::pick_profile_match(seven, "m");
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().kind(), CliError::Kind::User);
    EXPECT_EQ(many.error().message(),
              "name 'm' is ambiguous — matches: M1 (k1), M2 (k2), M3 (k3), M4 (k4), M5 (k5), … and "
              "2 more. "
              "Pass a pubkey instead");
    // The same key under two labels still counts as two candidates, because the matches are not
    // reduced to distinct keys before choosing.
    auto two = messages::pick_profile_match({{"k1", "a"}, {"k1", "b"}}, "a");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message(),
              "name 'a' is ambiguous — matches: a (k1), b (k1). Pass a pubkey instead");
}

}  // namespace read_cases

namespace write_cases {

namespace messages = korvel::cli::messages;

// What is printed depends on the shape of the answer. An object gains mention_pubkeys, text that
// is not JSON is wrapped under "response", and other JSON such as an array or a string is printed
// unchanged, without the keys.
TEST(SendOutput, AddsTheMentionKeysToAnObjectAnswer) {
    struct Case {
        const char* answer;
        std::vector<std::string> keys;
        const char* printed;
    };
    // The second row has accepted and message but no event_id and gets an empty one, while
    // {"ok":1} does not. An empty key list is still printed as []. Output keys are in alphabetical
    // order whatever their order in the answer.
    const Case cases[] = {
        {R"({"message":"","event_id":"abc","accepted":true})",
         {"k1"},
         R"({"accepted":true,"event_id":"abc","mention_pubkeys":["k1"],"message":""})"},
        {R"({"accepted":false,"message":"blocked: no"})",
         {},
         R"({"accepted":false,"event_id":"","mention_pubkeys":[],"message":"blocked: no"})"},
        {"rate limited", {"k1"}, R"({"mention_pubkeys":["k1"],"response":"rate limited"})"},
        {R"([1,"two"])", {"k1"}, R"([1,"two"])"},
        {R"({"ok":1})", {}, R"({"mention_pubkeys":[],"ok":1})"},
        {R"("text")", {"k1"}, R"("text")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messages::send_output(c.answer, c.keys), c.printed) << c.answer;
}

// The line starts with a newline so that it can be appended directly to the message text. The type
// is compared with its case, so "Video/mp4" and an empty type both fall through to an image.
TEST(AttachmentLine, VideoTypesGetAVideoLinkEverythingElseAnImage) {
    EXPECT_EQ(messages::attachment_line("image/png", "http://r/a.png"),
              "\n![image](http://r/a.png)");
    EXPECT_EQ(messages::attachment_line("video/mp4", "http://r/b.mp4"),
              "\n![video](http://r/b.mp4)");
    EXPECT_EQ(messages::attachment_line("Video/mp4", "u"), "\n![image](u)");
    EXPECT_EQ(messages::attachment_line("", "u"), "\n![image](u)");
}

// Sets the three fields the metadata functions are tested on and leaves the other options at their
// defaults. The arguments are taken by value and moved in, so a table row can be passed without
// being changed.
messages::SendDiffOptions diff_params(std::optional<std::string> file,
                                      std::optional<std::string> lang,
                                      std::optional<std::string> description) {
    messages::SendDiffOptions params;
    params.file = std::move(file);
    params.lang = std::move(lang);
    params.description = std::move(description);
    return params;
}

// Absent and empty are different for the language: without one, the .rs extension gives "rust",
// but an empty text given on purpose stays empty.
TEST(DiffMetadata, AltTitleNeedsAFileAndLanguageFallsBackToTheExtension) {
    struct Case {
        std::optional<std::string> file, lang, description;
        std::string alt;
        std::optional<std::string> language;
    };
    // The description joins the title after a file name; without a file the title is plain "Diff"
    // and the description is left out. The txt extension yields no language, and "go" is used even
    // though there is no file to take an extension from.
    const Case cases[] = {
        {"src/main.rs", std::nullopt, "Fix the loop", "Diff: src/main.rs — Fix the loop", "rust"},
        {"src/main.rs", "", std::nullopt, "Diff: src/main.rs", ""},
        {"notes.txt", std::nullopt, std::nullopt, "Diff: notes.txt", std::nullopt},
        {std::nullopt, std::nullopt, "Only described", "Diff", std::nullopt},
        {std::nullopt, "go", std::nullopt, "Diff", "go"},
    };
    for (const auto& c : cases) {
        auto params = diff_params(c.file, c.lang, c.description);
        EXPECT_EQ(messages::diff_alt_title(params), c.alt);
        EXPECT_EQ(messages::diff_language(params), c.language) << c.alt;
    }
}

}  // namespace write_cases
