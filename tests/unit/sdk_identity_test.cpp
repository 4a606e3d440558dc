/*
 * Pins the kinds, tags and error texts of the unsigned events built for archive, unarchive and
 * observer-frame requests, then the encryption of observer payloads. The request tests either
 * compare the fields of a built event or pass faulty input and compare the one error that comes
 * back, which makes the order of the checks part of the contract. The payload tests generate keys,
 * encrypt a JSON record and decrypt it from the recipient's side. The ciphertext length check
 * joins the two halves: a frame refuses content that fails it, and a real encrypted payload has to
 * pass it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/observer.h"
#include "nostr/keys.h"
#include "nostr/nip44.h"
#include "sdk/identity.h"

namespace {

using namespace korvel::sdk;
using Tags = nostr::Tags;

const std::string kTarget(64, 'a');
// The same key as kTarget in the other case. Builders must write the lower-case form into the tag
// and treat the two spellings as equal.
const std::string kTargetUpper(64, 'A');
const std::string kOther(64, 'b');
// Upper-case hex, so a builder that folded the case of a signature would fail the tag comparisons
// below.
const std::string kSig(128, 'C');

// Folds both outcomes into one string so that a table can list successes beside failures. The
// error is read only when there is no value.
std::string error_text(const std::expected<UnsignedEvent, SdkError>& result) {
    return result ? std::string("<ok>") : result.error().text();
}

TEST(IdentityArchiveTest, MinimalAndFullRequests) {
    auto minimal =
        build_archive_identity_request(kTargetUpper, "", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->kind, 9035);
    EXPECT_EQ(minimal->content, "");
    // An absent option leaves no tag behind, so three nullopt arguments give just the "-" marker
    // and the lower-cased target.
    EXPECT_EQ(minimal->tags, (Tags{{"-"}, {"p", kTarget}}));
    EXPECT_TRUE(minimal->allow_self_tag);

    const AuthTagStrings auth{"auth", std::string(64, 'D'), "kind=1&created_at<5", kSig};
    auto full = build_archive_identity_request(kTarget, "note", std::string("comp\xc3\xa9"),
                                               std::string(64, 'B'), auth);
    ASSERT_TRUE(full) << error_text(full);
    EXPECT_EQ(full->content, "note");
    // Case is handled per tag: replaced-by turns 64 'B' into 'b', while the owner's 'D' and the
    // signature's 'C' in the auth tag are carried over unchanged.
    EXPECT_EQ(full->tags, (Tags{{"-"},
                                {"p", kTarget},
                                {"reason", "comp\xc3\xa9"},
                                {"replaced-by", kOther},
                                {"auth", std::string(64, 'D'), "kind=1&created_at<5", kSig}}));

    // An empty reason still counts as present and yields a reason tag with an empty value, unlike
    // nullopt, which drops the tag.
    auto unarchive = build_unarchive_identity_request(kTarget, "back", std::string(), auth);
    ASSERT_TRUE(unarchive);
    EXPECT_EQ(unarchive->kind, 9036);
    EXPECT_TRUE(unarchive->allow_self_tag);
    EXPECT_EQ(unarchive->tags,
              (Tags{{"-"}, {"p", kTarget}, {"reason", ""}, {"auth", auth[1], auth[2], auth[3]}}));
}

TEST(IdentityArchiveTest, ChecksInOrder) {
    using Reason = std::optional<std::string>;
    using Auth = std::optional<AuthTagStrings>;
    const auto none = std::nullopt;
    struct Case {
        // Holds the call rather than its result, so each event is built inside the loop. The
        // lambdas capture by reference, which works because they run before the test returns.
        std::function<std::expected<UnsignedEvent, SdkError>()> build;
        std::string error;
    };
    // Many rows carry a single fault, so their text shows which check fired. Limits come in pairs,
    // such as a reason of 64 bytes accepted and one of 65 refused.
    const std::vector<Case> cases = {
        {[&] {
             return build_archive_identity_request(kTarget, std::string(65536, 'n'), none, none,
                                                   none);
         },
         "<ok>"},
        // Size first, even with a malformed target.
        {[&] {
             return build_archive_identity_request("bad", std::string(65537, 'n'), none, none,
                                                   none);
         },
         "content exceeds maximum size of 65536 bytes (got 65537)"},
        {[&] { return build_unarchive_identity_request("bad", "", none, none); },
         "invalid input: target_pubkey must be a 64-character hex pubkey"},
        {[&] {
             return build_archive_identity_request(kTarget, "", Reason(std::string(64, 'r')), none,
                                                   none);
         },
         "<ok>"},
        {[&] {
             return build_archive_identity_request(kTarget, "", Reason(std::string(65, 'r')), none,
                                                   none);
         },
         "invalid input: reason code exceeds maximum length of 64 UTF-8 bytes (got 65)"},
        {[&] { return build_archive_identity_request(kTarget, "", Reason("a\tb"), none, none); },
         "invalid input: reason code must not contain control characters"},
        {[&] { return build_archive_identity_request(kTarget, "", Reason("a\n"), none, none); },
         "invalid input: reason code must not contain control characters"},
        {[&] {
             // The bytes C2 85 encode U+0085, a control character above the ASCII range. A test
             // for bytes below 0x20 would miss it, and refusing high bytes outright would break
             // the accented reason accepted in the test above.
             return build_archive_identity_request(kTarget, "", Reason("a\xc2\x85"), none, none);
         },
         "invalid input: reason code must not contain control characters"},
        {[&] { return build_archive_identity_request(kTarget, "", Reason("\x7f"), none, none); },
         "invalid input: reason code must not contain control characters"},
        {[&] { return build_archive_identity_request(kTarget, "", none, Reason("x"), none); },
         "invalid input: replaced_by must be a 64-character hex pubkey"},
        {[&] {
             // Differs from the target only in case, so the comparison has to happen after both
             // keys are normalised.
             return build_archive_identity_request(kTarget, "", none, Reason(kTargetUpper), none);
         },
         "invalid input: replaced-by must differ from the target"},
        {[&] {
             // The label is matched with its case, and the owner and signature here are valid,
             // leaving "Auth" as the only fault.
             return build_archive_identity_request(kTarget, "", none, none,
                                                   Auth({"Auth", kOther, "", kSig}));
         },
         "invalid input: auth tag label must be \"auth\" (got \"Auth\")"},
        {[&] {
             return build_archive_identity_request(kTarget, "", none, none,
                                                   Auth({"auth", "x", "", kSig}));
         },
         "invalid input: auth tag owner pubkey must be a 64-character hex pubkey"},
        {[&] {
             // One digit short; the next two rows are one digit too long and the right length with
             // a final character that is not hex. All three share one message.
             return build_archive_identity_request(
                 kTarget, "", none, none, Auth({"auth", kOther, "", std::string(127, 'c')}));
         },
         "invalid input: auth tag signature must be 128-character hex"},
        {[&] {
             return build_archive_identity_request(
                 kTarget, "", none, none, Auth({"auth", kOther, "", std::string(129, 'c')}));
         },
         "invalid input: auth tag signature must be 128-character hex"},
        {[&] {
             return build_archive_identity_request(
                 kTarget, "", none, none, Auth({"auth", kOther, "", std::string(127, 'c') + "x"}));
         },
         "invalid input: auth tag signature must be 128-character hex"},
        // The conditions are not looked at.
        {[&] {
             return build_archive_identity_request(kTarget, "", none, none,
                                                   Auth({"auth", kOther, " any ", kSig}));
         },
         "<ok>"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The rows have no label, so the index, counted from 0, is what identifies a failing one.
        EXPECT_EQ(error_text(cases[i].build()), cases[i].error) << "case " << i;
    }
}

TEST(ObserverFrameTest, LengthBoundsAndChecks) {
    // The shortest accepted length. '!' is not a base64 character, so this frame also shows that
    // the content is judged by length and not decoded.
    const std::string content(132, '!');
    auto frame =
        build_agent_observer_frame(kTargetUpper, std::string(64, 'B'), "telemetry", content);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, 24200);
    EXPECT_EQ(frame->content, content);
    EXPECT_EQ(frame->tags, (Tags{{"p", kTarget}, {"agent", kOther}, {"frame", "telemetry"}}));
    EXPECT_FALSE(frame->allow_self_tag);

    // Both bounds are inclusive: 132 and 87472 pass, 131 and 87473 do not. The lower one fits a
    // one-byte plaintext, whose 99 raw bytes become 99 / 3 * 4 = 132 base64 characters.
    EXPECT_FALSE(content_looks_like_nip44(std::string(131, 'x')));
    EXPECT_TRUE(content_looks_like_nip44(std::string(132, 'x')));
    EXPECT_TRUE(content_looks_like_nip44(std::string(87472, 'x')));
    EXPECT_FALSE(content_looks_like_nip44(std::string(87473, 'x')));

    const std::string bad_frame =
        "invalid input: observer frame must be \"telemetry\" or \"control\"";
    const std::string bad_content =
        "invalid input: observer frame content must be NIP-44 v2 ciphertext";
    EXPECT_EQ(error_text(build_agent_observer_frame(kTarget, kOther, "control", content)), "<ok>");
    // Every argument is wrong here, and the frame name is reported first. The calls below repair
    // one argument at a time, which fixes the order as frame name, content, recipient, agent.
    EXPECT_EQ(error_text(build_agent_observer_frame("x", "y", "Telemetry", "")), bad_frame);
    // The trailing space is not trimmed, so the name has to match exactly.
    EXPECT_EQ(error_text(build_agent_observer_frame("x", "y", "telemetry ", "")), bad_frame);
    EXPECT_EQ(error_text(build_agent_observer_frame("x", "y", "control", std::string(131, 'x'))),
              bad_content);
    EXPECT_EQ(error_text(build_agent_observer_frame("x", "y", "control", content)),
              "invalid input: recipient_pubkey must be a 64-character hex pubkey");
    EXPECT_EQ(error_text(build_agent_observer_frame(kTarget, "y", "control", content)),
              "invalid input: agent_pubkey must be a 64-character hex pubkey");
}

TEST(ObserverPayloadTest, EncryptsToTheRecipient) {
    using namespace korvel::core::observer;
    const nostr::Keys sender = nostr::Keys::generate();
    const nostr::Keys recipient = nostr::Keys::generate();
    // ordered_json keeps insertion order. Plain json sorts its keys and would put "name" before
    // "type", breaking the exact plaintext comparison below.
    const nlohmann::ordered_json record = {{"type", "draft"}, {"name", "caf\xc3\xa9"}};

    auto first = encrypt_observer_payload(sender, recipient.public_key(), record);
    auto second = encrypt_observer_payload(sender, recipient.public_key(), record);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(second);
    // NIP-44 uses a fresh nonce for each message, so equal records must not give equal
    // ciphertexts.
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(content_looks_like_nip44(*first));

    // The conversation key is symmetric: the recipient's secret with the sender's public key gives
    // the same key as the reverse pairing used to encrypt.
    auto key = nostr::nip44::conversation_key(recipient.secret_key(), sender.public_key());
    ASSERT_TRUE(key);
    EXPECT_EQ(nostr::nip44::decrypt(*key, *first).value(),
              "{\"type\":\"draft\",\"name\":\"caf\xc3\xa9\"}");
}

TEST(ObserverPayloadTest, PlaintextLimit) {
    using namespace korvel::core::observer;
    const nostr::Keys sender = nostr::Keys::generate();
    const nostr::Bytes32 recipient = nostr::Keys::generate().public_key();
    // {"a":"..."} is 8 bytes around its value.
    const nlohmann::json at_limit = {{"a", std::string(65535 - 8, 'x')}};
    // 8 + 65527 = 65535 bytes, exactly the limit. The limit applies to the serialised JSON, not to
    // the value alone.
    EXPECT_TRUE(encrypt_observer_payload(sender, recipient, at_limit));

    const nlohmann::json over = {{"a", std::string(65536 - 8, 'x')}};
    auto refused = encrypt_observer_payload(sender, recipient, over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ObserverPayloadError::Kind::PlaintextTooLarge);
    EXPECT_EQ(refused.error().text(), "observer plaintext exceeds 65535 bytes (got 65536)");

    // Filled with 0xff, the x coordinate is larger than the secp256k1 field prime, so it cannot be
    // a public key.
    nostr::Bytes32 not_a_point{};
    not_a_point.fill(0xff);
    // Reuses the payload accepted above, so the size check passes and the key is the only possible
    // cause of failure.
    auto bad_key = encrypt_observer_payload(sender, not_a_point, at_limit);
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().kind(), ObserverPayloadError::Kind::Nip44);
    // Only the prefix is compared, which leaves the wording of the inner NIP-44 error free to
    // change.
    EXPECT_TRUE(bad_key.error().text().starts_with("NIP-44 error: "));
}

}  // namespace
