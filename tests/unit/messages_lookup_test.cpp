/*
 * Checks how the JSON text of a query answer is read to place a message: which event its thread
 * starts from and which channel it belongs to. find_root_from_tags is tried first on bare tag
 * arrays. thread_from_answer then makes the same choice from a whole answer and falls back to the
 * parent itself when no root is marked. channel_from_answer reads the same kind of text but looks
 * for an h tag. Most cases are rows of literal input and expected result, built from the shared
 * ids below.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/commands/messages/lookup.h"
#include "nostr/hex.h"

namespace {

using korvel::CliError;
using nlohmann::json;
namespace messages = korvel::cli::messages;

// Two prefix digits and 62 repeated ones make the 64 hex digits of a 32-byte id. The prefixes
// differ, so a wrong pick is easy to spot in a failure message.
const std::string kRoot = "aa" + std::string(62, '1');
const std::string kReply = "bb" + std::string(62, '2');
const std::string kOther = "cc" + std::string(62, '3');
// Lower case with hyphens is the form to_string() prints, so this text serves both as input and as
// expected output.
const std::string kChannel = "6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6";

// Dereferences the decoded value without a check, so hex must hold 64 valid hex digits. Upper-case
// digits decode as well, which the BB id further down relies on.
nostr::Bytes32 id_of(const std::string& hex) {
    return *nostr::from_hex32(hex);
}

std::string hex(const nostr::Bytes32& bytes) {
    return nostr::to_hex(bytes);
}

// A root mark beats a reply mark in either order, and of two root marks the later wins: kRoot
// followed by kOther gives kOther. A reply mark decides when there is no root mark.
TEST(ThreadRootScan, PrefersTheLastRootMarkOverReplyMarks) {
    struct Case {
        const char* name;
        json tags;
        std::optional<std::string> root;
    };
    const std::string upper = "AB" + std::string(62, 'C');
    // The marker is the fourth element, so ["e", kRoot, "root"] has none. Arrays are spelled out
    // with json::array because nlohmann json turns a plain brace list of string-led pairs into an
    // object.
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
        EXPECT_EQ(messages::find_root_from_tags(c.tags), c.root) << c.name;
    }
}

// In the first event 7 is no string and the bare ["h"] has no value, so both are passed over for
// the third tag. The second event holds another valid channel to show that it is not consulted.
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

    auto upper = messages::channel_from_answer(
        json::array(
            {{{"tags", json::array({json::array({"h", "6F1C2A3E8B4D4C5E9F60718293A4B5C6"})})}}})
            .dump(),
        id);
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->to_string(), kChannel);
}

TEST(ChannelFromAnswer, NamesEachWayTheLookupCanFail) {
    const std::string id = "AB" + std::string(62, 'c');
    struct Case {
        std::string answer;
        CliError::Kind kind;
        std::string message;
    };
    // A string h value settles the outcome even when it is no UUID: general is reported although a
    // valid channel follows it. The unusable tags in the test above are skipped instead.
    const Case cases[] = {
        {"not json", CliError::Kind::Other, "failed to parse query response: "},
        {"{}", CliError::Kind::Other, "query response is not an array"},
        {"[]", CliError::Kind::Other, "event " + id + " not found"},
        {R"([{"id":"x"}])", CliError::Kind::Other, "event missing 'tags' field"},
        {R"([{"tags":{}}])", CliError::Kind::Other, "event missing 'tags' field"},
        {R"([5])", CliError::Kind::Other, "event missing 'tags' field"},
        {R"([{"tags":[["e","x"],["H","x"]]}])", CliError::Kind::Other,
         "event " + id + " has no h-tag — cannot determine channel"},
        {R"([{"tags":[["h","general"],["h",")" + kChannel + R"("]]}])", CliError::Kind::Other,
         "event h-tag is not a valid UUID: general"},
    };
    for (const auto& c : cases) {
        auto result = messages::channel_from_answer(c.answer, id);
        ASSERT_FALSE(result) << c.answer;
        EXPECT_EQ(result.error().kind(), c.kind) << c.answer;
        // An expected message ending in a colon and a space is a prefix, because the parser's own
        // detail follows it. The size check asks for some detail without fixing its wording.
        if (c.message.ends_with(": ")) {
            EXPECT_TRUE(result.error().message().starts_with(c.message))
                << result.error().message();
            EXPECT_GT(result.error().message().size(), c.message.size());
        } else {
            EXPECT_EQ(result.error().message(), c.message) << c.answer;
        }
    }
}

TEST(ThreadFromAnswer, FindsTheRootOfTheRepliedMessagesThread) {
    const auto parent = id_of(kReply);
    struct Case {
        const char* name;
        json answer;
        std::string root;
    };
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
        ASSERT_TRUE(thread) << c.name << ": " << thread.error().message();
        EXPECT_EQ(hex(thread->parent), kReply) << c.name;
        EXPECT_EQ(hex(thread->root), c.root) << c.name;
    }
}

// channel_from_answer has a separate message for an answer that is not an array; here an object or
// a string counts as a parent that was not found.
TEST(ThreadFromAnswer, MissingParentAndBadAnswers) {
    const std::string upper = "BB" + std::string(62, '2');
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
    // Both spellings decode to the same 32 bytes, so the root prints as the lower-case kReply.
    ASSERT_TRUE(same_id);
    EXPECT_EQ(hex(same_id->root), kReply);
}

}  // namespace
