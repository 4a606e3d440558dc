/*
 * Pins the slug rules, the JSON form of an engram body, and the sealing of that body into a nostr
 * event which agent and owner can both open. A slug is validated, placed in a Body, written as
 * JSON, encrypted under the pair's conversation key and carried in an event whose "d" tag is
 * derived from that key and slug; opening runs the same path backwards. The slug, body and
 * timestamp tests need no keys. The event tests share a fixture class that reads both key pairs
 * from a JSON file, whose entries also serve as an outside reference for the key, the tags and the
 * encrypted events.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/engram.h"
#include "doctext_heap_limit.h"
#include "nostr/hex.h"
#include "nostr/nip44.h"

namespace {

using namespace korvel::core::engram;

// The copy has no length check of its own, so the hex must decode to at most 32 bytes; a shorter
// string would leave zeros at the end. Hex that does not decode makes value() throw.
nostr::Bytes32 bytes32(const std::string& hex) {
    nostr::Bytes32 out{};
    const auto bytes = nostr::from_hex(hex).value();
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// A file that cannot be opened gives the parser an empty input, and parse() then throws instead of
// returning an empty object. The fixture class calls this while it is being constructed, so such a
// failure hits each of its tests before the body runs.
nlohmann::json load_fixture() {
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/fixtures/engram_fixture.json");
    return nlohmann::json::parse(in);
}

nostr::Event event_from(const nlohmann::json& value) {
    return nostr::from_json(value).value();
}

TEST(EngramSlugTest, Rules) {
    struct Case {
        std::string slug;
        std::string error;  // empty: valid
    };
    // One byte over the 64 allowed in a segment.
    const std::string long_segment(65, 'a');
    // The length cases sit on both sides of the limit: 4 bytes of "mem/", three segments of 64,
    // three slashes and 56 more make 255, and one further byte is refused. The 256 x's have no
    // valid prefix either, yet report their length, so length is checked first. Segments are
    // counted from 1 after "mem/", which makes a trailing slash in "mem/a/" an empty segment 2.
    const std::vector<Case> cases = {
        {"core", ""},
        {"mem/a", ""},
        {"mem/notes/today", ""},
        {"mem/0-_x/9", ""},
        {"mem/" + std::string(64, 'a'), ""},
        {"mem/" + std::string(64, 'a') + "/" + std::string(64, 'b') + "/" + std::string(64, 'c') +
             "/" + std::string(56, 'd'),
         ""},  // 255 bytes
        {"mem/" + std::string(64, 'a') + "/" + std::string(64, 'b') + "/" + std::string(64, 'c') +
             "/" + std::string(57, 'd'),
         "invalid slug: length 256 exceeds 255"},
        {std::string(256, 'x'), "invalid slug: length 256 exceeds 255"},
        {"core/x", "invalid slug: expected `core` or `mem/\u2026`, got \"core/x\""},
        {"me", "invalid slug: expected `core` or `mem/\u2026`, got \"me\""},
        {"mem/", "invalid slug: empty after `mem/`"},
        {"mem/a//b", "invalid slug: segment 2 (\"\"): empty"},
        {"mem/a/", "invalid slug: segment 2 (\"\"): empty"},
        {"mem/" + long_segment,
         "invalid slug: segment 1 (\"" + long_segment + "\"): longer than 64 bytes"},
        {"mem/Core", "invalid slug: segment 1 (\"Core\"): first byte must be [a-z0-9]"},
        {"mem/_a", "invalid slug: segment 1 (\"_a\"): first byte must be [a-z0-9]"},
        {"mem/a.b",
         "invalid slug: segment 1 (\"a.b\"): only [a-z0-9_-] allowed after the first byte"},
        {"mem/ok/aB",
         "invalid slug: segment 2 (\"aB\"): only [a-z0-9_-] allowed after the first byte"},
    };
    for (const auto& c : cases) {
        // The text streamed after a gtest check is evaluated just when the check fails, so error()
        // is not called on a valid result.
        auto valid = validate_slug(c.slug);
        if (c.error.empty()) {
            EXPECT_TRUE(valid) << c.slug << ": " << valid.error().text();
        } else {
            // This has to be an ASSERT: the next checks call error(), which must not be reached
            // when the slug was accepted.
            ASSERT_FALSE(valid) << c.slug;
            EXPECT_EQ(valid.error().kind(), EngramError::Kind::InvalidSlug);
            EXPECT_EQ(valid.error().text(), c.error);
        }
    }
}

// Anything but "core" or a slug that already starts with "mem/" gets that prefix, and the result
// is then validated. So "Core" becomes "mem/Core" and fails on its first segment, and an empty
// string becomes "mem/" and gives the same text as "mem/" itself.
TEST(EngramSlugTest, Normalize) {
    EXPECT_EQ(normalize_slug("core").value(), "core");
    EXPECT_EQ(normalize_slug("notes/today").value(), "mem/notes/today");
    EXPECT_EQ(normalize_slug("mem/x").value(), "mem/x");
    EXPECT_EQ(normalize_slug("Core").error().text(),
              "invalid slug: segment 1 (\"Core\"): first byte must be [a-z0-9]");
    EXPECT_EQ(normalize_slug("").error().text(), "invalid slug: empty after `mem/`");
    EXPECT_EQ(normalize_slug("mem/").error().text(), "invalid slug: empty after `mem/`");
}

TEST(EngramBodyTest, WritesExactJson) {
    struct Case {
        Body body;
        std::string json;
    };
    const std::vector<Case> cases = {
        {Body::core("me"), R"({"slug":"core","profile":"me"})"},
        {Body::memory("mem/a", std::nullopt), R"({"slug":"mem/a","value":null})"},
        {Body::memory("mem/a", ""), R"({"slug":"mem/a","value":""})"},
        {Body::memory("mem/a", std::string("l\n\"q\\\x01\x1f\x0b\b\f\r\t\x7f/\xc3\xa9")),
         "{\"slug\":\"mem/a\",\"value\":\"l\\n\\\"q\\\\\\u0001\\u001f\\u000b\\b\\f\\r\\t\x7f/"
         "\xc3\xa9\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.body.to_json_bytes(), c.json);
        // Reading the expected text, not the written output, keeps the two directions independent:
        // a fault in the writer cannot hide one in the reader.
        auto read = Body::from_json_bytes(c.json);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, c.body);
    }
}

TEST(EngramBodyTest, ReadsAndRefuses) {
    struct Case {
        std::string json;
        std::string error;  // empty: reads
    };
    // The first three cases show what the reader tolerates: unknown keys, whitespace after the
    // object, and keys in either order. Bodies that contain a NUL are built with an explicit
    // length, since a plain literal would be cut at that byte; the object here is 28 bytes long,
    // so 29 takes in one NUL.
    const std::vector<Case> cases = {
        {"{\"slug\":\"core\",\"profile\":\"p\",\"x\":1}", ""},
        {"{\"slug\":\"mem/a\",\"value\":\"v\"} \n", ""},
        {"{\"value\":null,\"slug\":\"mem/a\"}", ""},
        {"{\"slug\":\"mem/a\",\"value\":\"v\"}x", "invalid body: trailing data after JSON body: "},
        {"{\"slug\":\"mem/a\",\"value\":\"v\"} {}",
         "invalid body: trailing data after JSON body: "},
        // A whole value followed by another value or by a broken token.
        {"{\"slug\":\"mem/a\",\"value\":\"v\"}null",
         "invalid body: trailing data after JSON body: "},
        {"{\"slug\":\"mem/a\",\"value\":\"v\"}\"x\"",
         "invalid body: trailing data after JSON body: "},
        {"{\"slug\":\"mem/a\",\"value\":\"v\"}tru",
         "invalid body: trailing data after JSON body: "},
        {"{\"slug\":\"mem/a\",\"value\":\"v\"}\"unterminated",
         "invalid body: trailing data after JSON body: "},
        {"{\"slug\":\"mem/a\",\"value\":\"v\"}\xff",
         "invalid body: trailing data after JSON body: "},
        // The JSON reader stops at a NUL byte; what follows it still trails.
        {std::string("{\"slug\":\"mem/a\",\"value\":\"v\"}\0", 29),
         "invalid body: trailing data after JSON body: "},
        {std::string("{\"slug\":\"mem/a\",\"value\":\"v\"} \n\0x", 32),
         "invalid body: trailing data after JSON body: "},
        {std::string("\0{}", 3), "invalid body: invalid JSON body: "},
        // Trailing data is found before the value's type is looked at.
        {"1x", "invalid body: trailing data after JSON body: "},
        {"[] []", "invalid body: trailing data after JSON body: "},
        {"{\"slug\":", "invalid body: invalid JSON body: "},
        {"", "invalid body: invalid JSON body: "},
        {" \n", "invalid body: invalid JSON body: "},
        {"{\"slug\":\"mem/a\",\"value\":\"v\"", "invalid body: invalid JSON body: "},
        {"tru", "invalid body: invalid JSON body: "},
        {"1.x", "invalid body: invalid JSON body: "},
        {"[]", "invalid body: top-level not an object"},
        {"{}", "invalid body: missing `slug`"},
        {"{\"slug\":5}", "invalid body: `slug` is not a string"},
        {"{\"slug\":\"notes\",\"value\":\"v\"}",
         "invalid slug: expected `core` or `mem/\u2026`, got \"notes\""},
        {"{\"slug\":\"core\",\"value\":\"v\"}", "invalid body: core missing `profile`"},
        {"{\"slug\":\"core\",\"profile\":null}", "invalid body: `profile` is not a string"},
        {"{\"slug\":\"mem/a\",\"profile\":\"p\"}", "invalid body: memory missing `value`"},
        {"{\"slug\":\"mem/a\",\"value\":1}", "invalid body: `value` is not a string"},
        // Nested a million deep, left open, closed or followed by more, a
        // body costs no more than twice its size: a tree of it would take
        // fifty times it.
        {"{\"slug\":\"core\",\"profile\":\"p\",\"x\":" + std::string(1 << 20, '['),
         "invalid body: invalid JSON body: nesting exceeds 512 levels"},
        {"[" + std::string(1 << 19, '[') + std::string(1 << 19, ']') + "]",
         "invalid body: invalid JSON body: nesting exceeds 512 levels"},
        {std::string(1 << 19, '[') + std::string(1 << 19, ']') + " x",
         "invalid body: invalid JSON body: nesting exceeds 512 levels"},
    };
    for (const auto& c : cases) {
        // The budget is twice the input plus 1 MiB, set anew for each case. For the closed nesting
        // of 1048578 bytes that is 3145732 bytes, while for short bodies the fixed part is nearly
        // all of it. A reader that built the tree before checking its depth would not fit.
        const doctext_fixture::HeapLimit limit(2 * c.json.size() + (std::size_t{1} << 20));
        auto read = Body::from_json_bytes(c.json);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.json << ": " << read.error().text();
        } else {
            ASSERT_FALSE(read) << c.json;
            EXPECT_TRUE(read.error().text().starts_with(c.error))
                << c.json << " -> " << read.error().text();
            // An expected text that ends in ": " is a prefix, because the parser's own detail
            // follows it. The other texts are complete and must match to the last byte, so nothing
            // may be appended to them.
            if (!c.error.ends_with(": ")) {
                EXPECT_EQ(read.error().text(), c.error);
            }
        }
    }
}

TEST(EngramBodyTest, TrailingDataNamesItsPlace) {
    const std::pair<std::string, std::string> cases[] = {
        {"{\"slug\":\"core\",\"profile\":\"p\"}\n x", "line 2, column 2"},
        {std::string("{\"slug\":\"core\",\"profile\":\"p\"}\n \0", 32), "line 2, column 2"},
    };
    for (const auto& [json, place] : cases) {
        auto read = Body::from_json_bytes(json);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().text().find(place), std::string::npos) << read.error().text();
    }
    // The empty object would also fail for its missing slug, but the trailing byte is reported
    // first, and a NUL is spelled out so that the message stays readable.
    auto nul = Body::from_json_bytes(std::string("{}\0", 3));
    ASSERT_FALSE(nul);
    EXPECT_NE(nul.error().text().find("<U+0000>'"), std::string::npos) << nul.error().text();
}

// The result is the current time unless the newest timestamp is equal or later, in which case it
// is the newest plus one: 50 against 100 gives 101. At the largest 64-bit value adding one would
// wrap to 0, so the result stays at the maximum there.
TEST(EngramCreatedAtTest, NeverRepeatsTheNewest) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(monotonic_created_at(100, std::nullopt), 100u);
    EXPECT_EQ(monotonic_created_at(50, 100), 101u);
    EXPECT_EQ(monotonic_created_at(100, 100), 101u);
    EXPECT_EQ(monotonic_created_at(200, 100), 200u);
    EXPECT_EQ(monotonic_created_at(5, kMax), kMax);
}

// Gtest constructs a new object for each test, so the tests share no changed state. Both key pairs
// come from the file, which lets freshly built events be compared with its recorded tags.
class EngramEventTest : public ::testing::Test {
  protected:
    // Must stay declared before the keys: members are initialized in declaration order, and both
    // key initializers read from it.
    nlohmann::json fixture = load_fixture();
    nostr::Keys agent = nostr::Keys::from_secret(bytes32(fixture["agent_secret"])).value();
    nostr::Keys owner = nostr::Keys::from_secret(bytes32(fixture["owner_secret"])).value();

    // The first two keys say whom the envelope must name; the last two are the reader's own secret
    // and the other party's public key, from which the conversation key is derived.
    std::expected<Body, EngramError> open_as_agent(const nostr::Event& event) const {
        return validate_and_decrypt(event, agent.public_key(), owner.public_key(),
                                    agent.secret_key(), owner.public_key());
    }
    // Expects the same envelope but swaps the sides of the key agreement. Both sides arrive at the
    // same conversation key, so either one can open the event.
    std::expected<Body, EngramError> open_as_owner(const nostr::Event& event) const {
        return validate_and_decrypt(event, agent.public_key(), owner.public_key(),
                                    owner.secret_key(), agent.public_key());
    }
    // The fixed time of 1234 is checked by the round-trip test. A failed build throws from
    // value(), so bodies passed here must be valid and within the size limit.
    nostr::Event built(const Body& body) const {
        return build_event(agent, owner.public_key(), body, 1234).value();
    }
};

TEST_F(EngramEventTest, IndependentlyMadeEngramsOpen) {
    // The key is compared with the recorded one before anything is opened, because the tags and
    // the decryption both depend on it; a wrong key would otherwise show up as many unrelated
    // failures.
    const auto key = conversation_key(agent.secret_key(), owner.public_key());
    ASSERT_TRUE(key);
    EXPECT_EQ(nostr::to_hex(*key), fixture["conversation_key"]);
    for (const auto& entry : fixture["entries"]) {
        const std::string slug = entry["slug"];
        EXPECT_EQ(d_tag(*key, slug), entry["d"]) << slug;
        const nostr::Event event = event_from(entry["event"]);
        ASSERT_TRUE(nostr::verify_event(event)) << slug;
        auto as_agent = open_as_agent(event);
        ASSERT_TRUE(as_agent) << slug << ": " << as_agent.error().text();
        EXPECT_EQ(as_agent->slug(), slug);
        // Opening from both sides must give equal bodies, not just two successes.
        auto as_owner = open_as_owner(event);
        ASSERT_TRUE(as_owner) << slug << ": " << as_owner.error().text();
        EXPECT_EQ(*as_owner, *as_agent);
    }
    // Entries are addressed by position, so reordering the file breaks these checks. They pin the
    // actual contents, which the loop above does not: it compares slugs and the two readers with
    // each other. Dereferencing without a check relies on the loop having already asserted that
    // each entry opens.
    const auto& entries = fixture["entries"];
    EXPECT_EQ(*open_as_agent(event_from(entries[0]["event"])),
              Body::core("I am an agent. Zo\xc3\xab \xf0\x9f\x98\x80"));
    EXPECT_EQ(*open_as_agent(event_from(entries[1]["event"])),
              Body::memory("mem/notes/today", "line\n\"quoted\" back\\slash \x01 /path \xc3\xa9"));
    EXPECT_EQ(*open_as_agent(event_from(entries[2]["event"])),
              Body::memory("mem/gone", std::nullopt));
    EXPECT_EQ(*open_as_agent(event_from(entries[3]["event"])), Body::memory("mem/empty", ""));
}

TEST_F(EngramEventTest, BuiltEventsRoundTrip) {
    const Body body = Body::memory("mem/notes/today", "v");
    const nostr::Event first = built(body);
    // A second build of the same body separates what is derived from what is random. The tags
    // depend on keys and slug and must repeat, while NIP-44 draws a new nonce for each encryption,
    // so the content must differ.
    const nostr::Event second = built(body);
    EXPECT_EQ(first.kind, 30174);
    EXPECT_EQ(first.created_at, 1234u);
    EXPECT_EQ(first.pubkey, agent.public_key_hex());
    // Stops the test before the tags are indexed, and also fixes that nothing beyond "d" and "p"
    // is added.
    ASSERT_EQ(first.tags.size(), 2u);
    // The same "d" as the independent derivation, and no auth tag.
    EXPECT_EQ(first.tags[0], (nostr::Tag{"d", fixture["entries"][1]["d"]}));
    EXPECT_EQ(first.tags[1], (nostr::Tag{"p", owner.public_key_hex()}));
    EXPECT_EQ(second.tags, first.tags);
    EXPECT_NE(second.content, first.content);
    EXPECT_TRUE(nostr::verify_event(first));
    EXPECT_EQ(open_as_agent(first).value(), body);
    EXPECT_EQ(open_as_owner(first).value(), body);
}

TEST_F(EngramEventTest, BodySizeLimit) {
    // {"slug":"mem/a","value":""} is 27 bytes around the value.
    EXPECT_TRUE(build_event(agent, owner.public_key(),
                            Body::memory("mem/a", std::string(65535 - 27, 'v')), 1));
    // One more byte in the value makes the JSON 65536 bytes. The limit applies to the whole
    // encoded body and not to the value, and the message reports that full size.
    auto refused = build_event(agent, owner.public_key(),
                               Body::memory("mem/a", std::string(65536 - 27, 'v')), 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "body exceeds 65535-byte plaintext limit (65536 bytes)");
}

// Thirty-two 0xff bytes exceed the field prime of secp256k1, so they cannot be the x coordinate of
// a point. The same bad key is an Encrypt error when building and a decrypt error when opening.
TEST_F(EngramEventTest, InvalidOwnerPointIsAnError) {
    nostr::Bytes32 not_a_point{};
    not_a_point.fill(0xff);
    auto built_for_nobody = build_event(agent, not_a_point, Body::core("p"), 1);
    ASSERT_FALSE(built_for_nobody);
    EXPECT_EQ(built_for_nobody.error().kind(), EngramError::Kind::Encrypt);
    EXPECT_FALSE(conversation_key(agent.secret_key(), not_a_point));

    const nostr::Event event = built(Body::core("p"));
    // The envelope is checked against the real owner and passes; the bad point is given just as
    // the other party's key, so the failure comes from the decryption step.
    auto opened = validate_and_decrypt(event, agent.public_key(), owner.public_key(),
                                       agent.secret_key(), not_a_point);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), EngramError::decrypt());
}

TEST_F(EngramEventTest, EnvelopeChecksInOrder) {
    const nostr::Event good = built(Body::memory("mem/a", "v"));
    // Relies on build_event putting "d" first and "p" second, as the round-trip test pins; the
    // changes below index the tags the same way.
    const std::string d = good.tags[0][1];
    const std::string p = good.tags[1][1];
    const nostr::Keys stranger = nostr::Keys::generate();

    // Each change is made to a copy, so cases cannot affect one another. The copy is not signed
    // again, yet the one with an upper-case "p" still opens: validate_and_decrypt does not depend
    // on the signature matching the changed event.
    auto with = [&](auto change) {
        nostr::Event e = good;
        change(e);
        return open_as_agent(e);
    };
    struct Case {
        std::expected<Body, EngramError> result;
        std::string error;
    };
    std::string upper_p = p;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper_p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string upper_d = d;
    for (char& c : upper_d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string upper_pubkey = good.pubkey;
    for (char& c : upper_pubkey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string tampered = good.content;
    // Swaps one character for another that is sure to differ, since an 'A' becomes 'B' and
    // anything else becomes 'A'. Both belong to the base64 alphabet, so the payload still decodes
    // and is refused by its authentication.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';

    // The calls run while the table is being built, and the loop below merely compares. A tag with
    // a name but no value counts as missing, and the slug can be matched with "d" after decryption
    // at the earliest, since it is inside the encrypted body.
    const std::vector<Case> cases = {
        {with([](auto& e) { e.kind = 30175; }), "invalid envelope: wrong kind: 30175"},
        {with([&](auto& e) { e.pubkey = stranger.public_key_hex(); }),
         "invalid envelope: pubkey != expected_agent"},
        // The author is compared byte for byte, unlike the "p" tag.
        {with([&](auto& e) { e.pubkey = upper_pubkey; }),
         "invalid envelope: pubkey != expected_agent"},
        {with([](auto& e) { e.tags.erase(e.tags.begin()); }), "invalid envelope: missing d tag"},
        {with([](auto& e) { e.tags[0] = {"d"}; }), "invalid envelope: missing d tag"},
        {with([&](auto& e) {
             // An exact copy is still refused: the count matters, not whether the values agree.
             e.tags.push_back({"d", d});
         }),
         "invalid envelope: multiple d tags"},
        {with([&](auto& e) { e.tags[0][1] = upper_d; }),
         "invalid envelope: d tag must be 64 lowercase hex chars"},
        {with([](auto& e) { e.tags.pop_back(); }), "invalid envelope: missing p tag"},
        {with([&](auto& e) {
             e.tags.push_back({"p", p});
         }),
         "invalid envelope: multiple p tags"},
        {with([&](auto& e) { e.tags[1][1] = stranger.public_key_hex(); }),
         "invalid envelope: p tag != expected_owner"},
        {with([&](auto& e) { e.content = tampered; }), "decrypt failed"},
        {with([](auto& e) { e.content = "not a payload"; }), "decrypt failed"},
        // A body sealed under another slug's "d".
        {with([&](auto& e) { e.tags[0][1] = built(Body::memory("mem/b", "v")).tags[0][1]; }),
         "invalid envelope: body slug does not re-derive to d tag"},
        // The wrong owner: the stranger cannot open it even when named as owner.
        {validate_and_decrypt(good, agent.public_key(), stranger.public_key(),
                              stranger.secret_key(), agent.public_key()),
         "invalid envelope: p tag != expected_owner"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_FALSE(cases[i].result) << "case " << i;
        EXPECT_EQ(cases[i].result.error().text(), cases[i].error) << "case " << i;
    }

    // Upper-case hex in "p" is accepted.
    EXPECT_TRUE(with([&](auto& e) { e.tags[1][1] = upper_p; }));

    // Named as owner in "p" but holding the wrong secret: decryption fails.
    nostr::Event for_stranger =
        build_event(agent, stranger.public_key(), Body::core("x"), 1).value();
    // "p" names the stranger and so does the expected owner, so the envelope passes. The real
    // owner's secret then derives a different conversation key, which does not fit the payload.
    auto wrong_secret =
        validate_and_decrypt(for_stranger, agent.public_key(), stranger.public_key(),
                             owner.secret_key(), agent.public_key());
    ASSERT_FALSE(wrong_secret);
    EXPECT_EQ(wrong_secret.error(), EngramError::decrypt());
}

// The overload that takes a ready conversation key must agree with the one that derives it from a
// key pair, in failures as well as in successes.
TEST_F(EngramEventTest, AConversationKeyOpensWhatItsKeyPairOpens) {
    const auto key = conversation_key(agent.secret_key(), owner.public_key()).value();
    const nostr::Event good = built(Body::memory("mem/a", "v"));
    auto changed = [&](auto change) {
        nostr::Event e = good;
        change(e);
        return e;
    };
    // The first two events open. The others fail at different stages: the kind, the encrypted
    // content with one bit flipped, the slug against "d", and a "p" that names a newly generated
    // key.
    const nostr::Event events[] = {
        good,
        built(Body::core("profile")),
        changed([](auto& e) { e.kind = 30175; }),
        changed([](auto& e) { e.content[e.content.size() / 2] ^= 1; }),
        changed([&](auto& e) { e.tags[0][1] = built(Body::memory("mem/b", "v")).tags[0][1]; }),
        build_event(agent, nostr::Keys::generate().public_key(), Body::core("x"), 1).value(),
    };
    for (std::size_t i = 0; i < std::size(events); ++i) {
        // Comparing the whole results covers both outcomes: equal bodies when both open, equal
        // errors when both refuse.
        EXPECT_EQ(validate_and_decrypt(events[i], agent.public_key(), owner.public_key(), key),
                  open_as_agent(events[i]))
            << "event " << i;
    }
}

TEST_F(EngramEventTest, BodyFaultsInsideAValidEnvelope) {
    const auto key = conversation_key(agent.secret_key(), owner.public_key()).value();
    // Encrypts and signs arbitrary text without going through Body or build_event, so it can carry
    // bodies that those would not produce. The "d" tag is derived from the given slug, which keeps
    // the envelope correct and leaves the plaintext as the sole fault.
    auto seal = [&](const std::string& plaintext, const std::string& slug) {
        nostr::Tags tags{{"d", d_tag(key, slug)}, {"p", owner.public_key_hex()}};
        return nostr::sign_event(agent, 1, kKind, std::move(tags),
                                 nostr::nip44::encrypt(key, plaintext).value())
            .value();
    };
    // The tag matches "mem/A" exactly, so the refusal comes from the slug rule applied to the
    // decrypted body: upper case is not allowed as a first byte.
    EXPECT_EQ(open_as_agent(seal("{\"slug\":\"mem/A\",\"value\":null}", "mem/A")).error().kind(),
              EngramError::Kind::InvalidSlug);
    EXPECT_EQ(open_as_agent(seal("[1]", "core")).error().text(),
              "invalid body: top-level not an object");
}

}  // namespace
