/*
 * Checks the four-element "auth" tag, in which an owner key signs a statement about an agent key
 * under a list of conditions. The tests climb from the grammar of the conditions, through the
 * exact text that is signed, to reading a tag and finally verifying its signature. Reading and
 * verifying are separate entry points with different rules: parse_auth_tag looks at shape alone
 * and insists on lower-case hex, while verify_auth_tag also needs the agent key, decodes either
 * case and words its errors differently. The tests that need real signatures take keys and tags
 * from a JSON fixture, and the others use filler digits.
 */
#include "sdk/auth_tag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nostr/hex.h"

namespace {

using namespace korvel::sdk;
using namespace korvel::sdk::nip_oa;

// The path starts from the source directory fixed at build time, so the tests can run from any
// working directory. If the file cannot be opened, the parser sees empty input and throws, which
// GoogleTest reports as a failure of the calling test.
nlohmann::json load_fixture() {
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/fixtures/auth_tag_fixture.json");
    return nlohmann::json::parse(in);
}

// Expects exactly 64 hex digits in either case. The copy takes its length from the decoded bytes,
// and out holds 32 of them. Text that does not decode makes value() throw.
nostr::Bytes32 key(const std::string& hex) {
    nostr::Bytes32 out{};
    const auto bytes = nostr::from_hex(hex).value();
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Going through dump() escapes quotes and control characters, so odd values still give valid JSON
// and the failure comes from the tag rules rather than from the JSON parser.
std::string tag_json(const std::string& owner, const std::string& conditions,
                     const std::string& sig) {
    return nlohmann::json::array({"auth", owner, conditions, sig}).dump();
}

std::string upper(std::string text) {
    // toupper is undefined for negative values other than EOF, and a plain char may be signed,
    // hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(AuthConditionsTest, Grammar) {
    struct Case {
        std::string conditions;
        std::string error;  // empty: valid
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"kind=0", ""},
        {"kind=65535", ""},
        {"kind=1&kind=2", ""},
        {"created_at<4294967295", ""},
        {"created_at>0&kind=7&created_at<10", ""},
        {"kind=00", "kind value has leading zero: \"00\""},
        {"kind=65536", "kind value 65536 out of range [0, 65535]"},
        {"created_at>4294967296", "created_at> value 4294967296 out of range [0, 4294967295]"},
        {"kind=+5", "kind value is not a valid decimal: \"+5\""},
        {"kind=-1", "kind value is not a valid decimal: \"-1\""},
        {"kind=" + std::string(20, '9'),
         "kind value out of range: number too large to fit in target type"},
        {"kind=18446744073709551615", "kind value 18446744073709551615 out of range [0, 65535]"},
        {"kind=18446744073709551616",
         "kind value out of range: number too large to fit in target type"},
        {"kind=", "kind value must not be empty"},
        {"created_at<", "created_at< value must not be empty"},
        {"kind=1&", "empty clause in conditions (leading/trailing/double '&')"},
        {"&kind=1", "empty clause in conditions (leading/trailing/double '&')"},
        {"kind=1&&kind=2", "empty clause in conditions (leading/trailing/double '&')"},
        {"KIND=1", "unsupported clause: \"KIND=1\""},
        {"created_at=5", "unsupported clause: \"created_at=5\""},
        {"kind<1", "unsupported clause: \"kind<1\""},
        {"kind=1&tag=x", "unsupported clause: \"tag=x\""},
        // Whitespace is refused before any clause is looked at.
        {"KIND=01 ", "conditions must not contain whitespace"},
        {"kind=1\t", "conditions must not contain whitespace"},
        {"kind=1\n", "conditions must not contain whitespace"},
        {"kind=1\f", "conditions must not contain whitespace"},
        {"kind=1\r", "conditions must not contain whitespace"},
        {"kind=1\v", "kind value is not a valid decimal: \"1\\u{b}\""},
        // Left to right: the first bad clause wins.
        {"kind=01&bogus", "kind value has leading zero: \"01\""},
    };
    for (const auto& c : cases) {
        auto valid = validate_conditions(c.conditions);
        if (c.error.empty()) {
            EXPECT_TRUE(valid) << c.conditions << ": " << valid.error().text();
        } else {
            ASSERT_FALSE(valid) << c.conditions;
            // Compares the whole error, kind and text together, so changing the wording of a
            // message breaks this table.
            EXPECT_EQ(valid.error(), SdkError::invalid_input(c.error)) << c.conditions;
        }
    }
}

TEST(AuthPreimageTest, LabelKeyAndConditions) {
    const nostr::Bytes32 agent = key(std::string(64, 'A'));
    const std::string empty = build_preimage(agent, "");
    // The label "nostr:agent-auth:" has 17 characters, the key 64 and the closing colon 1, which
    // makes 82. The colon stays even when the conditions are empty. The key is given in upper case
    // and comes out in lower case, because it is written from its bytes.
    EXPECT_EQ(empty.size(), 82u);
    EXPECT_EQ(empty, "nostr:agent-auth:" + std::string(64, 'a') + ":");
    EXPECT_EQ(build_preimage(agent, "kind=1"), empty + "kind=1");
}

TEST(AuthTagParseTest, ShapeChecksInOrder) {
    const std::string owner(64, 'a');
    const std::string sig(128, 'b');
    struct Case {
        std::string json;
        std::string error;  // empty: accepted
    };
    // Elements are checked one at a time from left to right, type first and content second, and
    // the bad rows often leave later elements wrong to prove it: in ["auth",2,3,4] only the owner
    // is reported. Upper-case hex is refused although its length is right, so the signature
    // message can read "got length 128". The first element is quoted in its message without
    // escaping.
    const std::vector<Case> cases = {
        {tag_json(owner, "kind=1", sig), ""},
        {" [ \"auth\" , \"" + owner + "\" , \"\" , \"" + sig + "\" ]\n", ""},
        {"[1,2", "invalid JSON: "},
        {tag_json(owner, "", sig) + "x", "invalid JSON: "},
        {"{}", "auth tag must be a JSON array"},
        {"[\"auth\",\"a\",\"\"]", "auth tag must have 4 elements, got 3"},
        {"[1,2,3,4]", "element 0 must be a string"},
        {"[\"Auth\\\"x\",2,3,4]", "first element must be \"auth\", got \"Auth\"x\""},
        {"[\"auth\",2,3,4]", "element 1 (owner pubkey) must be a string"},
        {tag_json(upper(owner), "", sig),
         "owner pubkey must be 64 hex chars, got \"" + upper(owner) + "\""},
        {"[\"auth\",\"abc\",3,4]", "owner pubkey must be 64 hex chars, got \"abc\""},
        {"[\"auth\",\"" + owner + "\",3,4]", "element 2 (conditions) must be a string"},
        {tag_json(owner, "kind=00", sig), "kind value has leading zero: \"00\""},
        {"[\"auth\",\"" + owner + "\",\"\",4]", "element 3 (signature) must be a string"},
        {tag_json(owner, "", upper(sig)), "signature must be 128 hex chars, got length 128"},
        {tag_json(owner, "", sig.substr(1)), "signature must be 128 hex chars, got length 127"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_auth_tag(c.json);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << c.json << ": " << parsed.error().text();
            // No agent key is passed in, so acceptance here says nothing about the signature. The
            // result is the four strings in tag order.
            EXPECT_EQ((*parsed)[0], "auth");
            EXPECT_EQ((*parsed)[1], owner);
            EXPECT_EQ((*parsed)[3], sig);
        } else {
            ASSERT_FALSE(parsed) << c.json;
            EXPECT_EQ(parsed.error().kind(), SdkError::Kind::InvalidInput);
            // This entry marks a JSON syntax error. Just the prefix is compared, since what
            // follows is the parser's own wording.
            if (c.error == "invalid JSON: ") {
                EXPECT_TRUE(parsed.error().detail().starts_with(c.error))
                    << parsed.error().detail();
            } else {
                EXPECT_EQ(parsed.error().detail(), c.error);
            }
        }
    }
}

TEST(AuthTagVerifyTest, IndependentlySignedTagsVerify) {
    const auto fixture = load_fixture();
    const nostr::Bytes32 owner = key(fixture["owner_pubkey"]);
    const nostr::Bytes32 agent = key(fixture["agent_pubkey"]);
    for (const auto& entry : fixture["tags"]) {
        const std::string json = entry["tag"];
        // Checking the signed text first separates a wrong preimage from a wrong signature check,
        // since the verification below depends on the same text.
        EXPECT_EQ(build_preimage(agent, entry["conditions"].get<std::string>()), entry["preimage"]);
        ASSERT_TRUE(parse_auth_tag(json)) << json;
        auto verified = verify_auth_tag(json, agent);
        ASSERT_TRUE(verified) << verified.error().text();
        EXPECT_EQ(*verified, owner);

        // Upper-case hex decodes the same for verification.
        const auto tag = nlohmann::json::parse(json);
        // parse_auth_tag would refuse this spelling. The conditions are left alone because they
        // are signed as text, and a change of case there would alter the message.
        auto upper_case = verify_auth_tag(tag_json(upper(tag[1]), tag[2], upper(tag[3])), agent);
        ASSERT_TRUE(upper_case) << upper_case.error().text();
    }
}

TEST(AuthTagVerifyTest, TamperedTagsFail) {
    const auto fixture = load_fixture();
    const nostr::Bytes32 agent = key(fixture["agent_pubkey"]);
    const nostr::Bytes32 other = key(fixture["other_agent_pubkey"]);
    // The index matters: the reordered conditions below are written to go with this particular
    // tag, so moving entries in the fixture breaks the pairing.
    const auto signed_tag = nlohmann::json::parse(fixture["tags"][2]["tag"].get<std::string>());
    const std::string owner = signed_tag[1];
    const std::string conditions = signed_tag[2];
    const std::string sig = signed_tag[3];
    const std::string failed = "signature verification failed: signature failed verification";

    // Swaps one digit for a different one that is still hex, so the signature decodes normally and
    // the failure comes from the verification itself.
    std::string flipped = sig;
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    // Same meaning, other text: the clauses reordered.
    const std::string reordered = "kind=65535&kind=0&created_at<4294967295&created_at>1700000000";
    // Valid hex of the right length, but larger than the field prime of secp256k1, so it cannot be
    // the x coordinate of a point. It gets past decoding and fails at the key conversion.
    std::string not_a_point(64, 'f');

    struct Case {
        std::string json;
        nostr::Bytes32 agent;
        std::string error;
    };
    // The rows follow the stages of verification. Another agent, reordered conditions or a changed
    // digit all reach the signature check and fail there. An owner of 63 digits, of 62 digits or
    // with a bad digit gives three different decoding errors, whereas a signature that is too
    // short or not hex gives one common message.
    const std::vector<Case> cases = {
        {signed_tag.dump(), other, failed},
        {tag_json(owner, reordered, sig), agent, failed},
        {tag_json(owner, conditions, flipped), agent, failed},
        {fixture["self_attestation_tag"], key(owner),
         "owner and agent pubkeys must differ (self-attestation rejected)"},
        {tag_json(not_a_point, "", sig), agent,
         "owner pubkey xonly conversion failed: malformed public key"},
        {tag_json(owner.substr(1), "", sig), agent, "invalid owner pubkey: Odd number of digits"},
        {tag_json(owner.substr(2), "", sig), agent, "invalid owner pubkey: Invalid string length"},
        {tag_json(owner.substr(0, 5) + "g" + owner.substr(6), "", sig), agent,
         "invalid owner pubkey: Invalid character 'g' at position 5"},
        {tag_json(owner, "kind=1 ", sig), agent, "conditions must not contain whitespace"},
        {tag_json(owner, "", sig.substr(1)), agent, "invalid signature hex: malformed signature"},
        {tag_json(owner, "", sig.substr(0, 127) + "z"), agent,
         "invalid signature hex: malformed signature"},
        // The string checks come before the owner is decoded.
        {"[\"auth\",\"abc\",5,\"" + sig + "\"]", agent, "element 2 (conditions) must be a string"},
        {"[\"auth\",\"" + owner + "\",\"\",null]", agent, "element 3 (signature) must be a string"},
        {"[\"auth\",\"" + owner + "\",\"\"]", agent, "auth tag must have 4 elements, got 3"},
        {"[\"nope\",1,2,3]", agent, "first element must be \"auth\", got \"nope\""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto verified = verify_auth_tag(cases[i].json, cases[i].agent);
        // Many rows share the same expected message, so the index is what tells a failing row
        // apart.
        ASSERT_FALSE(verified) << "case " << i;
        EXPECT_EQ(verified.error(), SdkError::invalid_input(cases[i].error)) << "case " << i;
    }

    // parse_auth_tag reports the short owner where verify reports the conditions.
    EXPECT_EQ(parse_auth_tag("[\"auth\",\"abc\",5,\"" + sig + "\"]").error().detail(),
              "owner pubkey must be 64 hex chars, got \"abc\"");
}

}  // namespace
