/*
 * Checks how agent profiles, ownership, presence and profile updates are worked out from Nostr
 * events. Small helpers build signed events as JSON, which a test may then alter so that the
 * signature no longer fits, and hand them over as values lying in their own text. Functions that
 * write their result go through a JsonWriter into a string, which is parsed again, so the tests
 * compare JSON values and not spacing. Texts must outlive the values taken from it, and a writer
 * must be flushed before its text is read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "cli/commands/channels/agent_records.h"
#include "cli/commands/users/profiles.h"
#include "cli/commands/users/verification.h"
#include "nostr/event.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/keys.h"
#include "nostr/nip19.h"
#include "sdk/auth_tag.h"
#include "sdk/checks.h"

namespace korvel::cli::users {
namespace {

using nlohmann::json;

// The 32 secret bytes are one repeated value, so the tests work with the same identities on each
// run. The result is dereferenced unchecked: the fill must give a secret that from_secret accepts.
nostr::Keys key(char fill) {
    nostr::Bytes32 secret{};
    secret.fill(static_cast<std::uint8_t>(fill));
    return *nostr::Keys::from_secret(secret);
}

const nostr::Keys kOwner = key(1);
const nostr::Keys kAgent = key(2);
const nostr::Keys kStranger = key(3);

// The owner's attestation of `agent` under `conditions`.
json auth_tag(const nostr::Keys& owner, const nostr::Keys& agent, const std::string& conditions) {
    // The owner signs a digest of the agent's public key and the conditions, so an attestation
    // fits neither another agent nor changed conditions. After its name the tag holds the owner's
    // key, the conditions and the signature, in that order.
    const auto digest = nostr::sha256(sdk::nip_oa::build_preimage(agent.public_key(), conditions));
    const auto sig = *owner.sign(digest);
    return json::array({"auth", owner.public_key_hex(), conditions, nostr::to_hex(sig)});
}

// Goes through the event's own JSON text to get a json value whose fields a test can change. The
// id and signature stay those of the original, so a field changed afterwards no longer agrees with
// them.
json signed_event(const nostr::Keys& author, std::uint16_t kind, json tags, std::string content,
                  std::uint64_t created_at = 1700000000) {
    auto event =
        nostr::sign_event(author, created_at, kind, tags.get<nostr::Tags>(), std::move(content));
    return json::parse(nostr::to_json(*event));
}

json profile(const nostr::Keys& agent, json tags, std::uint64_t created_at = 1700000000) {
    return signed_event(agent, 0, std::move(tags), R"({"name":"Bot"})", created_at);
}

// Each value read where it lies in its own text, as a relay answer holds it.
class Texts {
  public:
    nostr::JsonValue operator()(const json& value) {
        // Each text has its own heap string because a growing vector would move plain strings, and
        // the characters of a short string usually lie inside the string object. A value read
        // earlier would then point at the wrong place.
        texts_.push_back(std::make_unique<std::string>(value.dump()));
        return *nostr::check_json(*texts_.back());
    }

  private:
    std::vector<std::unique_ptr<std::string>> texts_;
};

std::string owner_verification(const json& event, std::string_view owner) {
    Texts texts;
    return users::owner_verification(texts(event), owner);
}

bool auth_conditions_apply(const json& tag, const json& event) {
    Texts texts;
    return users::auth_conditions_apply(texts(tag), texts(event));
}

// What the writers write, read back.
template <class Write>
json written(Write write) {
    std::string text;
    nostr::JsonWriter out(nostr::drain_into_string, &text);
    write(out);
    out.flush();
    return json::parse(text);
}

std::vector<json> owner_scoped_profiles(const std::vector<json>& events,
                                        const std::vector<std::string>& agent_keys,
                                        std::string_view resolved_owner,
                                        std::string_view effective_owner) {
    Texts texts;
    AgentProfiles profiles(agent_keys);
    for (const auto& event : events) profiles.read(texts(event));
    return written([&](nostr::JsonWriter& out) {
               profiles.write(resolved_owner, effective_owner, OutputFormat::Json, out);
           })
        .get<std::vector<json>>();
}

std::vector<std::string> owned_agent_pubkeys_from_events(const std::vector<json>& events,
                                                         std::string_view owner,
                                                         std::string_view name) {
    Texts texts;
    std::vector<std::string> keys;
    for (const auto& event : events) {
        if (auto key = owned_agent_pubkey(texts(event), owner, name)) keys.push_back(*key);
    }
    sort_agent_pubkeys(keys);
    return keys;
}

std::vector<json> key_lookup_profiles(const std::vector<json>& events) {
    Texts texts;
    std::vector<json> profiles;
    for (const auto& event : events) {
        std::string text;
        nostr::JsonWriter out(nostr::drain_into_string, &text);
        // A false return means the event yields no profile. The writer is made anew for each
        // event, so nothing of a skipped one reaches the next.
        if (!write_key_lookup_profile(texts(event), OutputFormat::Json, out)) continue;
        out.flush();
        profiles.push_back(json::parse(text));
    }
    return profiles;
}

std::vector<json> name_search_profiles(const std::vector<json>& events, std::string_view name) {
    Texts texts;
    std::vector<json> profiles;
    for (const auto& event : events) {
        std::string text;
        nostr::JsonWriter out(nostr::drain_into_string, &text);
        if (!write_name_search_profile(texts(event), sdk::lower_ascii(name), OutputFormat::Json,
                                       out))
            continue;
        out.flush();
        profiles.push_back(json::parse(text));
    }
    return profiles;
}

json compact_profile(const json& full, bool with_ownership) {
    Texts texts;
    return written([&](nostr::JsonWriter& out) {
        write_profile(texts(full), {}, with_ownership, OutputFormat::Compact, out);
    });
}

json presence_entry(const json& event) {
    Texts texts;
    return written([&](nostr::JsonWriter& out) { write_presence_entry(texts(event), out); });
}

TEST(OwnerVerification, EachStatusComesFromItsFirstFailingTest) {
    const std::string owner = kOwner.public_key_hex();
    const json good = auth_tag(kOwner, kAgent, "");
    json no_author = profile(kAgent, json::array({good}));
    no_author.erase("pubkey");
    json bad_author = profile(kAgent, json::array({good}));
    bad_author["pubkey"] = "abc";
    struct Case {
        const char* what;
        json event;
        std::string expected_owner;
        std::string status;
    };
    // Two good tags are refused although either would do alone. A tag made for the stranger fails
    // because the agent's key is part of what was signed, while the stranger's own attestation of
    // the agent is valid but names another owner. The last two differ in their clauses: the
    // profile has kind 0 and time 1700000000, so kind=1 fails and kind=0&created_at<1800000000
    // holds.
    const Case cases[] = {
        {"valid attestation, empty conditions", profile(kAgent, json::array({good})), owner,
         "verified"},
        {"no author", no_author, owner, "invalid_agent_pubkey"},
        {"author not a key", bad_author, owner, "invalid_agent_pubkey"},
        {"no auth tag", profile(kAgent, json::array({json::array({"AUTH", "x"})})), owner,
         "missing_auth"},
        {"two auth tags", profile(kAgent, json::array({good, good})), owner, "multiple_auth_tags"},
        {"a lone auth element counts and fails", profile(kAgent, json::array({{"auth"}})), owner,
         "invalid_auth"},
        {"tag for another agent", profile(kAgent, json::array({auth_tag(kOwner, kStranger, "")})),
         owner, "invalid_auth"},
        {"another owner", profile(kAgent, json::array({auth_tag(kStranger, kAgent, "")})), owner,
         "owner_mismatch"},
        {"kind clause for notes",
         profile(kAgent, json::array({auth_tag(kOwner, kAgent, "kind=1")})), owner,
         "condition_mismatch"},
        {"kind clause for profiles",
         profile(kAgent, json::array({auth_tag(kOwner, kAgent, "kind=0&created_at<1800000000")})),
         owner, "verified"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(owner_verification(c.event, c.expected_owner), c.status) << c.what;
    }
}

TEST(OwnerVerification, ConditionClausesAgainstKindAndCreationTime) {
    const json event = {{"kind", 0}, {"created_at", 100}};
    struct Case {
        std::string conditions;
        bool holds;
    };
    // Both time comparisons are strict: with created_at 100, <100 and >100 fail, while <101 and
    // >99 hold. Empty clauses hold, so & alone passes. Numbers are decimal and may have a plus but
    // no minus sign. 18446744073709551615 is the largest unsigned 64-bit value; one more fails the
    // clause instead of being capped at that limit, where it would hold.
    const Case cases[] = {
        {"", true},
        {"&", true},
        {"kind=0", true},
        {"kind=+0", true},
        {"kind=1", false},
        {"created_at<100", false},
        {"created_at<101", true},
        {"created_at>100", false},
        {"created_at>99", true},
        {"created_at>99&kind=0", true},
        {"created_at>99&kind=7", false},
        {"kind=", false},
        {"kind=0x0", false},
        {"kind=-0", false},
        {"created_at<18446744073709551616", false},
        {"created_at<18446744073709551615", true},
        {"size=1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(auth_conditions_apply(json::array({"auth", "o", c.conditions}), event), c.holds)
            << c.conditions;
    }
    // The event's kind and time must be non-negative integers.
    for (const json& bad : {json{{"kind", 0}, {"created_at", -1}},
                            json{{"kind", 0}, {"created_at", 1.5}}, json{{"created_at", 1}}}) {
        // The conditions are empty here, and hold for a good event, so the refusal is due to the
        // event: a negative time, a fractional one, and a missing kind.
        EXPECT_FALSE(auth_conditions_apply(json::array({"auth", "o", ""}), bad)) << bad.dump();
    }
    EXPECT_FALSE(auth_conditions_apply(json::array({"auth", "o"}), event));
    EXPECT_FALSE(auth_conditions_apply(json::array({"auth", "o", 5}), event));
}

TEST(OwnerScopedLookup, ProfilesMustBeSignedByTheAgentItself) {
    const std::string owner = kOwner.public_key_hex();
    const std::string agent = kAgent.public_key_hex();
    const json genuine_tag = auth_tag(kOwner, kAgent, "");

    // A stranger's event claiming the agent's key, carrying the genuine tag.
    json forged = signed_event(kStranger, 0, json::array({genuine_tag}), R"({"name":"Evil"})");
    forged["pubkey"] = agent;
    // The agent's real profile with its content changed afterwards.
    json tampered = profile(kAgent, json::array({genuine_tag}));
    tampered["content"] = R"({"name":"Tampered"})";

    struct Case {
        const char* what;
        std::vector<json> events;
        std::string status;
        std::string name;
    };
    // A rejected event must not take the agent's place: with the forged one first, the genuine one
    // after it still gives the status and name.
    const Case cases[] = {
        {"forged profile alone", {forged}, "missing_profile", ""},
        {"tampered profile alone", {tampered}, "missing_profile", ""},
        {"forged first, genuine next",
         {forged, profile(kAgent, json::array({genuine_tag}))},
         "verified",
         "Bot"},
        {"a note is not a profile",
         {signed_event(kAgent, 1, json::array({genuine_tag}), R"({"name":"Note"})")},
         "missing_profile",
         ""},
    };
    for (const auto& c : cases) {
        // The agent is listed even when no event counts, with the status missing_profile and no
        // name; value() then supplies the empty string.
        auto entries = owner_scoped_profiles(c.events, {agent}, owner, owner);
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries[0]["verification"], c.status) << c.what;
        EXPECT_EQ(entries[0].value("name", ""), c.name) << c.what;
    }
}

TEST(OwnerScopedLookup, EntriesCarryOwnershipInKeyOrder) {
    const std::string owner = kOwner.public_key_hex();
    const std::string agent = kAgent.public_key_hex();
    const std::vector<json> events = {profile(kAgent, json::array({auth_tag(kOwner, kAgent, "")}))};
    auto entries = owner_scoped_profiles(events, {"abc", agent}, owner, owner);
    // nlohmann::json keeps object keys sorted, so the expected text lists them alphabetically
    // whatever order the writer used. The malformed key `abc` still gets an entry, without an
    // owner_pubkey.
    EXPECT_EQ(nostr::json_compact(json(entries)),
              R"([{"owned_by_me":false,"pubkey":"abc","verification":"invalid_agent_pubkey"},)"
              R"({"name":"Bot","owned_by_me":true,"owner_pubkey":")" +
                  owner + R"(","pubkey":")" + agent + R"(","verification":"verified"}])");
    // Verified for someone else's owner: not owned by me.
    entries = owner_scoped_profiles(events, {agent}, owner, kStranger.public_key_hex());
    // owned_by_me follows the fourth argument, while the attestation is checked against the third,
    // so a verified agent can still be someone else's.
    EXPECT_EQ(entries[0]["owned_by_me"], false);
    EXPECT_EQ(entries[0]["owner_pubkey"], owner);
}

TEST(OwnerScopedLookup, AgentsComeFromTheOwnersSignedRecordsByExactName) {
    const std::string owner = kOwner.public_key_hex();
    auto record = [](const nostr::Keys& author, const std::string& d, const std::string& content) {
        return signed_event(author, channels::kManagedAgentKind, json::array({{"d", d}}), content);
    };
    json unsigned_record = record(kOwner, "ee", R"({"name":"bot"})");
    unsigned_record["sig"] = std::string(128, '0');
    // Apart from `aa` and the second `cc`, each record misses on one point: letter case, a
    // trailing space, a shorter name, an empty `d`, content that is not JSON, another author, a
    // bad signature, another kind. The first `cc` does not match, yet must not hide the second.
    const std::vector<json> events = {
        record(kOwner, "cc", R"({"name":"BOT"})"),
        record(kOwner, "aa", R"({"name":"bot"})"),
        record(kOwner, "cc", R"({"name":"bot"})"),
        record(kOwner, "bb", R"({"name":"bot "})"),
        record(kOwner, "dd", R"({"name":"bo"})"),
        record(kOwner, "", R"({"name":"bot"})"),
        record(kOwner, "ff", R"(not json)"),
        record(kStranger, "99", R"({"name":"bot"})"),
        unsigned_record,
        signed_event(kOwner, 30176, json::array({{"d", "88"}}), R"({"name":"bot"})"),
    };
    EXPECT_EQ(owned_agent_pubkeys_from_events(events, owner, "bot"),
              (std::vector<std::string>{"aa", "cc"}));
}

TEST(KeyAndNameLookup, ProfilesAndTheirCompactForm) {
    // These events have no id or signature, and the key and name lookups still report them, unlike
    // the owner-scoped one, which wants them signed by the agent.
    auto event = [](const std::string& author, json content) {
        json e = {{"kind", 0}, {"content", std::move(content)}};
        if (!author.empty()) e["pubkey"] = author;
        return e;
    };
    const std::vector<json> events = {
        event("p1", R"({"display_name":"ALICE"})"),
        event("p2", R"({"name":"Sally","display_name":7})"),
        event("p3", R"({"display_name":"Bob","name":"al"})"),
        event("p4", R"("just text")"),
        event("p5", "not json"),
        event("", R"({"name":"Älbert"})"),
        event("p6", 42),
    };
    // Content that is not JSON text (p5) or not a string (p6) drops the event. A JSON string (p4)
    // passes through as it is, without a key, and a missing author becomes an empty pubkey.
    EXPECT_EQ(nostr::json_compact(json(key_lookup_profiles(events))),
              R"([{"display_name":"ALICE","pubkey":"p1"},)"
              R"({"display_name":7,"name":"Sally","pubkey":"p2"},)"
              R"({"display_name":"Bob","name":"al","pubkey":"p3"},"just text",)"
              R"({"name":"Älbert","pubkey":""}])");
    // "al" matches ALICE, Sally (the display name is not a string) and Bob
    // by his name; letters outside ASCII match only in the same case.
    auto found = name_search_profiles(events, "al");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]["pubkey"], "p1");
    EXPECT_EQ(found[1]["pubkey"], "p2");
    EXPECT_EQ(found[2]["pubkey"], "p3");
    EXPECT_TRUE(name_search_profiles(events, "äl").empty());

    struct Case {
        json full;
        bool with_ownership;
        std::string compact;
    };
    // A display_name that is present wins even when null; name steps in when the field is absent.
    // A missing pubkey comes out as null, and the ownership fields appear on request.
    const Case cases[] = {
        {json{{"display_name", nullptr}, {"name", "n"}, {"pubkey", "k"}}, false,
         R"({"display_name":null,"pubkey":"k"})"},
        {json{{"name", "n"}}, false, R"({"display_name":"n","pubkey":null})"},
        {json("text"), false, R"({"display_name":null,"pubkey":null})"},
        {json{{"pubkey", "k"}, {"verification", "verified"}, {"owned_by_me", true}}, false,
         R"({"display_name":null,"pubkey":"k"})"},
        {json{{"pubkey", "k"}, {"verification", "missing_profile"}, {"owned_by_me", false}}, true,
         R"({"display_name":null,"owned_by_me":false,"pubkey":"k","verification":"missing_profile"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nostr::json_compact(compact_profile(c.full, c.with_ownership)), c.compact);
    }
}

TEST(Presence, SubjectAndEntryOfARecord) {
    struct Case {
        json event;
        std::string entry;
    };
    // The subject is the first `p` tag with a string value: {"p"} and {"p", 7} are passed over,
    // and `s` is taken ahead of `t`. Without such a tag the author stands in. A status that is not
    // a string becomes empty, and a time that is absent or negative becomes 0.
    const Case cases[] = {
        {json{{"pubkey", "a"},
              {"content", "away"},
              {"created_at", 5},
              {"tags", json::array({{"p"}, {"p", 7}, {"p", "s"}, {"p", "t"}})}},
         R"({"pubkey":"s","status":"away","updated_at":5})"},
        {json{{"pubkey", "a"}, {"content", 3}}, R"({"pubkey":"a","status":"","updated_at":0})"},
        {json{{"created_at", -4}}, R"({"pubkey":"","status":"","updated_at":0})"},
        {json("x"), R"({"pubkey":"","status":"","updated_at":0})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nostr::json_compact(presence_entry(c.event)), c.entry) << c.event.dump();
    }
}

TEST(SetProfile, MergeKeepsOnlyTheFourFields) {
    struct Case {
        const char* what;
        std::string answer;
        ProfileFields given;
        ProfileFields merged;
    };
    // The content is itself JSON text, so it is escaped once more inside the event, and the event
    // is wrapped in an array, the shape current_profile_from_answer reads.
    const auto e = [](const std::string& content) {
        return json::array({json{{"content", content}}}).dump();
    };
    using F = ProfileFields;
    const std::nullopt_t none = std::nullopt;
    // The F values stand in the order display_name, picture, about, nip05. A given field wins and
    // a missing one keeps the current value, so an empty string counts as given: "" replaces
    // `Shown`. `banner` has no field here and is dropped, and the number 5 for picture is treated
    // as absent.
    const Case cases[] = {
        {"old name feeds display_name", e(R"({"name":"Old","about":"was","banner":"b"})"),
         F{none, none, "new", none}, F{"Old", none, "new", none}},
        {"given name wins over both", e(R"({"name":"Old","display_name":"Shown"})"),
         F{"", none, none, none}, F{"", none, none, none}},
        {"numbers are not carried", e(R"({"picture":5,"nip05":"a@example.com"})"),
         F{none, none, "x", none}, F{none, none, "x", "a@example.com"}},
        {"content not an object", e(R"([1])"), F{none, "p", none, none}, F{none, "p", none, none}},
        {"no profile yet", "[]", F{none, none, none, "n"}, F{none, none, none, "n"}},
        {"answer not an array", "{}", F{none, none, none, "n"}, F{none, none, none, "n"}},
    };
    for (const auto& c : cases) {
        auto current = current_profile_from_answer(c.answer);
        ASSERT_TRUE(current) << c.what;
        auto merged = merge_profile(*current, c.given);
        EXPECT_EQ(merged.display_name, c.merged.display_name) << c.what;
        EXPECT_EQ(merged.picture, c.merged.picture) << c.what;
        EXPECT_EQ(merged.about, c.merged.about) << c.what;
        EXPECT_EQ(merged.nip05, c.merged.nip05) << c.what;
    }
    // Text that cannot be parsed is an error and not an empty profile: merging into an empty one
    // would leave out the current fields that were not given.
    auto unread = current_profile_from_answer("not json");
    ASSERT_FALSE(unread);
    EXPECT_FALSE(unread.error().empty());
}

}  // namespace
}  // namespace korvel::cli::users
