/*
 * Checks the way from a relay's info document to the list of archived identity keys. The relay's
 * own key is read from the document, a filter asks for its snapshot event, and that event must
 * pass checks of kind, author, '-' tag, id and signature before its p values are used. Events are
 * signed with freshly generated keys, so the cryptographic checks run for real. A failed check
 * gives an error and no partial list.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/commands/channels/archived.h"
#include "nostr/json.h"
#include "nostr/keys.h"

namespace korvel::cli::agents {
namespace {

using nlohmann::json;

const std::string kMember(64, 'c');

// Each Snapshot generates its own key, so two of them act as two different relays.
struct Snapshot {
    nostr::Keys relay = nostr::Keys::generate();

    // The returned event is valid as signed. Tests that need a broken one change a field
    // afterwards, which leaves the stored id and signature as they were.
    nostr::Event sign(nostr::Tags tags, std::uint16_t kind = kArchivedIdentitiesKind) const {
        auto event = nostr::sign_event(relay, 1700000000, kind, std::move(tags), "");
        EXPECT_TRUE(event);
        return *event;
    }
    std::string key() const { return relay.public_key_hex(); }
};

TEST(ArchivedSnapshot, RelaySelfMustBe64HexDigits) {
    // The key comes back in lower case, so it can be compared with the lower-case hex of an
    // event's author.
    const std::string upper(64, 'A');
    EXPECT_EQ(relay_key_from_info(R"({"self":")" + upper + R"(","name":"r"})").value(),
              std::string(64, 'a'));

    struct Case {
        std::string body;
        std::string message;
    };
    // A string of the wrong length or with a non-hex digit is quoted in the message. A missing
    // field, a number and a document that is not an object all count as a missing 'self'.
    const Case cases[] = {
        {R"({"self":")" + std::string(63, 'a') + R"("})",
         "relay 'self' field is not a valid 64-hex pubkey: " + std::string(63, 'a')},
        {R"({"self":")" + std::string(63, 'a') + R"(g"})",
         "relay 'self' field is not a valid 64-hex pubkey: " + std::string(63, 'a') + "g"},
        {R"({"name":"r"})", "relay info document missing 'self' field"},
        {R"({"self":5})", "relay info document missing 'self' field"},
        {R"(["self"])", "relay info document missing 'self' field"},
    };
    for (const auto& c : cases) {
        auto key = relay_key_from_info(c.body);
        ASSERT_FALSE(key) << c.body;
        EXPECT_EQ(key.error().text(), c.message);
        EXPECT_EQ(key.error().exit_status(), 4);
    }
    auto not_json = relay_key_from_info("<html>");
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.error().text().starts_with("relay info document is not valid JSON: "));
}

TEST(ArchivedSnapshot, VerifiedEventGivesValidPValuesAsStored) {
    Snapshot s;
    const std::string upper_member(64, 'D');
    // Dropped are the 63-digit value, the one ending in 'g', the p tag without a value and the e
    // tag. A third element does not matter, repeats stay, and upper case is kept, unlike for the
    // relay key.
    const auto event = s.sign({{"p", kMember},
                               {"-"},
                               {"p", std::string(63, 'c')},
                               {"p", kMember, "x"},
                               {"p", std::string(63, 'c') + "g"},
                               {"p"},
                               {"p", upper_member},
                               {"e", kMember}});
    auto keys = verify_archived_event(event, s.key());
    ASSERT_TRUE(keys) << keys.error().text();
    EXPECT_EQ(*keys, (std::vector<std::string>{kMember, kMember, upper_member}));

    const json answer =
        json::array({nostr::to_json_value(event), nostr::to_json_value(s.sign({{"-"}}))});
    EXPECT_EQ(archived_from_answer(nostr::json_compact(answer), s.key()).value(), *keys)
        << "only the first event counts";
    // No snapshot at all means nobody is archived, which is a success with an empty list.
    EXPECT_TRUE(archived_from_answer("[]", s.key()).value().empty());
}

TEST(ArchivedSnapshot, EveryTrustFailureIsAnError) {
    Snapshot s;
    Snapshot other;
    const std::string prefix = "archived-identities event ";

    auto wrong_kind = s.sign({{"-"}}, 13534);
    // Swapping '0' and '1' guarantees a changed digit that is still hex. With both faults present
    // the kind is reported, so it is checked before the signature.
    wrong_kind.sig[0] = wrong_kind.sig[0] == '0' ? '1' : '0';
    auto tampered_content = s.sign({{"-"}, {"p", kMember}});
    // The id is a hash over fields that include the content, so the stored id no longer fits.
    tampered_content.content = "changed";
    auto tampered_sig = s.sign({{"-"}, {"p", kMember}});
    // The id does not cover the signature, so the id check passes and the signature check is the
    // one that fails.
    tampered_sig.sig[10] = tampered_sig.sig[10] == '0' ? '1' : '0';

    struct Case {
        nostr::Event event;
        std::string message;
    };
    // With one bare '-' tag and one that has two elements, the message is about the arity and not
    // "found 2", so a malformed tag is reported ahead of the count.
    const Case cases[] = {
        {wrong_kind, prefix + "has wrong kind: 13534"},
        {other.sign({{"-"}}),
         prefix + "author " + other.key() + " does not match relay self " + s.key()},
        {s.sign({{"p", kMember}}), prefix + "must have exactly one NIP-70 '-' tag, found 0"},
        {s.sign({{"-"}, {"-"}}), prefix + "must have exactly one NIP-70 '-' tag, found 2"},
        {s.sign({{"-"}, {"-", "x"}}), prefix + "has a malformed NIP-70 '-' tag (expected arity 1)"},
        {tampered_content, prefix + "failed cryptographic verification: Invalid event ID"},
        {tampered_sig, prefix + "failed cryptographic verification: Invalid signature"},
    };
    for (const auto& c : cases) {
        auto keys = verify_archived_event(c.event, s.key());
        ASSERT_FALSE(keys) << c.message;
        EXPECT_EQ(keys.error().text(), c.message);
        EXPECT_EQ(keys.error().kind(), CliError::Kind::Other);
    }
}

TEST(ArchivedSnapshot, UnreadableAnswersAreErrors) {
    const std::string key(64, 'a');
    auto not_json = archived_from_answer("nope", key);
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.error().text().starts_with("invalid query response: "));
    // This is valid JSON of the right kind but lacks the other event fields, so it fails while
    // being read as an event, before any trust check.
    auto malformed = archived_from_answer(R"([{"kind":13535}])", key);
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().text().starts_with("archived-identities event is malformed: "));
    EXPECT_EQ(nostr::json_compact(archived_snapshot_filter(key)),
              R"({"authors":[")" + key + R"("],"kinds":[13535],"limit":1})");
}

}  // namespace
}  // namespace korvel::cli::agents
