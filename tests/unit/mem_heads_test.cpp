#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/commands/mem/heads.h"
#include "client/client.h"
#include "core/engram.h"
#include "nostr/hex.h"

namespace {

using namespace korvel::cli::mem;
namespace engram = korvel::core::engram;

nostr::Keys keys_of(char digit) {
    return nostr::Keys::parse(std::string(64, digit)).value();
}

const nostr::Keys kAgent = keys_of('1');
const nostr::Keys kOwner = keys_of('2');
const nostr::Keys kStranger = keys_of('3');

korvel::KorvelClient client_with(const nostr::Keys& keys, std::optional<nostr::Tag> auth = {}) {
    std::optional<std::string> json;
    if (auth) json = "[]";
    return korvel::KorvelClient::create("http://127.0.0.1:1", keys, auth, json).value();
}

nostr::Event engram_event(const nostr::Keys& writer, const nostr::Bytes32& owner,
                          const engram::Body& body, std::uint64_t created_at) {
    return engram::build_event(writer, owner, body, created_at).value();
}

// The listing of an answer holding these events.
std::vector<engram::Listing> listing_heads(const std::vector<nostr::Event>& events,
                                           const ReaderKeys& keys,
                                           const nostr::Bytes32& conversation) {
    std::string answer = "[";
    for (const auto& event : events)
        answer += (answer.size() > 1 ? "," : "") + nostr::to_json(event);
    auto engrams = hold_engrams(answer + "]");
    EXPECT_TRUE(engrams);
    return korvel::cli::mem::listing_heads(*engrams, keys, conversation);
}

TEST(MemHeadsTest, OnlyVerifiedDecryptableEngramsOfTheReaderAreAccepted) {
    const ReaderKeys agent_reads{kAgent.public_key(), kOwner.public_key(), kOwner.public_key()};
    const ReaderKeys owner_reads{kAgent.public_key(), kOwner.public_key(), kAgent.public_key()};
    const auto good =
        engram_event(kAgent, kOwner.public_key(), engram::Body::memory("mem/a", "v"), 5);
    auto forged = good;
    forged.created_at += 1;  // the id no longer matches
    auto resigned = nostr::sign_event(kAgent, 6, good.kind, good.tags, good.content).value();
    auto bad_signature = resigned;
    bad_signature.sig[0] = bad_signature.sig[0] == '0' ? '1' : '0';
    const auto foreign_writer =
        engram_event(kStranger, kOwner.public_key(), engram::Body::memory("mem/a", "v"), 5);
    const auto other_owner =
        engram_event(kAgent, kStranger.public_key(), engram::Body::memory("mem/a", "v"), 5);
    auto garbled = nostr::sign_event(kAgent, 5, good.kind, good.tags, "AgAAAA==").value();
    struct Case {
        std::string name;
        nostr::Event event;
        ReaderKeys keys;
        const nostr::Keys* reader;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"agent reads its own", good, agent_reads, &kAgent, true},
        {"owner reads the agent's", good, owner_reads, &kOwner, true},
        {"re-signed copy", resigned, agent_reads, &kAgent, true},
        {"id does not match", forged, agent_reads, &kAgent, false},
        {"signature does not verify", bad_signature, agent_reads, &kAgent, false},
        {"another writer", foreign_writer, agent_reads, &kAgent, false},
        {"another owner", other_owner, agent_reads, &kAgent, false},
        {"content does not decrypt", garbled, agent_reads, &kAgent, false},
        {"a stranger cannot open it", good, agent_reads, &kStranger, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto conversation =
            engram::conversation_key(c.reader->secret_key(), c.keys.peer).value();
        EXPECT_EQ(open_engram(c.event, c.keys, conversation).has_value(), c.accepted);
    }
}

TEST(MemHeadsTest, ListingHoldsLiveMemoriesInSlugByteOrder) {
    const auto owner = kOwner.public_key();
    const ReaderKeys keys{kAgent.public_key(), owner, owner};
    std::vector<nostr::Event> events = {
        engram_event(kAgent, owner, engram::Body::memory("mem/a0", "x"), 10),
        engram_event(kAgent, owner, engram::Body::memory("mem/a/b", "x"), 10),
        engram_event(kAgent, owner, engram::Body::core("profile"), 10),
        engram_event(kAgent, owner, engram::Body::memory("mem/a-x", "x"), 10),
        engram_event(kAgent, owner, engram::Body::memory("mem/a", "old"), 10),
        engram_event(kAgent, owner, engram::Body::memory("mem/a", "new"), 12),
        // Removed, then written again: listed with the newest.
        engram_event(kAgent, owner, engram::Body::memory("mem/back", "1"), 10),
        engram_event(kAgent, owner, engram::Body::memory("mem/back", std::nullopt), 11),
        engram_event(kAgent, owner, engram::Body::memory("mem/back", "2"), 12),
        // Removed last: not listed although older versions hold values.
        engram_event(kAgent, owner, engram::Body::memory("mem/gone", "1"), 10),
        engram_event(kAgent, owner, engram::Body::memory("mem/gone", std::nullopt), 11),
    };
    const auto conversation = engram::conversation_key(kAgent.secret_key(), owner).value();
    const auto rows = listing_heads(events, keys, conversation);
    std::vector<std::string> slugs;
    for (const auto& row : rows) slugs.push_back(row.slug);
    EXPECT_EQ(slugs,
              (std::vector<std::string>{"mem/a", "mem/a-x", "mem/a/b", "mem/a0", "mem/back"}));
    EXPECT_EQ(rows[0].event_id, events[5].id);
    EXPECT_EQ(rows[0].created_at, 12u);
    EXPECT_EQ(rows[4].event_id, events[8].id);
}

TEST(MemHeadsTest, ListingFromTheAnswerTakesEachSlugsNewestVersionThatOpens) {
    const auto owner = kOwner.public_key();
    const ReaderKeys keys{kAgent.public_key(), owner, owner};
    const auto conversation = engram::conversation_key(kAgent.secret_key(), owner).value();
    const auto memory = [&](const char* slug, std::optional<std::string> value, std::uint64_t at) {
        return engram_event(kAgent, owner, engram::Body::memory(slug, std::move(value)), at);
    };
    auto forged = memory("mem/a", "forged", 13);
    forged.created_at = 14;  // the id no longer matches
    const auto tie_one = memory("mem/tie", "1", 30);
    const auto tie_two = memory("mem/tie", "2", 30);
    const auto& tie_head = tie_one.id < tie_two.id ? tie_one : tie_two;
    const std::vector<nostr::Event> events = {
        memory("mem/a", "old", 10),
        forged,
        memory("mem/a", "new", 12),
        // Newest, but for another owner: the next version heads the chain.
        engram_event(kAgent, kStranger.public_key(), engram::Body::memory("mem/b", "x"), 21),
        memory("mem/b", "b", 15),
        memory("mem/gone", "1", 10),
        memory("mem/gone", std::nullopt, 11),
        engram_event(kAgent, owner, engram::Body::core("profile"), 40),
        tie_one,
        tie_two,
    };
    struct Case {
        std::string name;
        nostr::Bytes32 conversation;
        std::vector<engram::Listing> rows;
    };
    const auto stranger_key = engram::conversation_key(kStranger.secret_key(), owner).value();
    const std::vector<Case> cases = {
        {"the reader's key",
         conversation,
         {{"mem/a", events[2].id, 12}, {"mem/b", events[4].id, 15}, {"mem/tie", tie_head.id, 30}}},
        {"another conversation opens nothing", stranger_key, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = listing_heads(events, keys, c.conversation);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].slug, c.rows[i].slug);
            EXPECT_EQ(rows[i].event_id, c.rows[i].event_id);
            EXPECT_EQ(rows[i].created_at, c.rows[i].created_at);
        }
    }
}

// A listing large enough to be opened on several threads gives the rows of
// the one-at-a-time rule: heads that fail to open (a forged id, another
// owner) fall back to older versions, tombstones and profiles list nothing.
TEST(MemHeadsTest, ALargeListingGivesTheRowsOfOneEventAtATime) {
    const auto owner = kOwner.public_key();
    const ReaderKeys keys{kAgent.public_key(), owner, owner};
    const auto conversation = engram::conversation_key(kAgent.secret_key(), owner).value();
    std::vector<nostr::Event> events;
    for (int i = 0; i < 1500; ++i) {
        const std::string slug = "mem/s" + std::to_string(i % 700);
        std::optional<std::string> value = std::to_string(i);
        if (i % 11 == 0) value.reset();
        const std::uint64_t at = 1000 + static_cast<std::uint64_t>(i % 5);
        if (i % 13 == 0) {
            events.push_back(engram_event(kAgent, owner, engram::Body::core("p"), at));
        } else if (i % 7 == 0) {
            events.push_back(engram_event(kAgent, kStranger.public_key(),
                                          engram::Body::memory(slug, value), at));
        } else {
            events.push_back(engram_event(kAgent, owner, engram::Body::memory(slug, value), at));
            if (i % 5 == 0) events.back().created_at += 10;  // the id no longer matches
        }
    }
    // Each slug's chain, newest first (the smaller id among equals, then
    // the answer's order); its first event that opens is its head.
    std::map<std::string, std::vector<const nostr::Event*>> chains;
    for (const auto& event : events) chains[event.tags[0][1]].push_back(&event);
    std::vector<engram::Listing> expected;
    for (auto& [d, chain] : chains) {
        std::stable_sort(chain.begin(), chain.end(), [](const auto* a, const auto* b) {
            return a->created_at > b->created_at ||
                   (a->created_at == b->created_at && a->id < b->id);
        });
        for (const nostr::Event* event : chain) {
            auto body = open_engram(*event, keys, conversation);
            if (!body) continue;
            const auto* memory = std::get_if<engram::MemoryBody>(&body->content);
            if (memory != nullptr && memory->value) {
                expected.push_back({memory->slug, event->id, event->created_at});
            }
            break;
        }
    }
    std::ranges::sort(expected, {}, &engram::Listing::slug);
    const auto rows = listing_heads(events, keys, conversation);
    ASSERT_GT(expected.size(), 300u);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].slug, expected[i].slug);
        EXPECT_EQ(rows[i].event_id, expected[i].event_id);
        EXPECT_EQ(rows[i].created_at, expected[i].created_at);
    }
}

TEST(MemHeadsTest, RelayAnswersAreReadLeniently) {
    const auto event =
        engram_event(kAgent, kOwner.public_key(), engram::Body::memory("mem/a", "v"), 5);
    auto mixed = hold_engrams("[1, \"x\", {}, " + nostr::to_json(event) + "]");
    ASSERT_TRUE(mixed.has_value());
    ASSERT_EQ(mixed->versions.size(), 1u);
    EXPECT_EQ(mixed->versions[0].id, event.id);

    auto object = hold_engrams("{\"events\":[]}");
    ASSERT_FALSE(object.has_value());
    EXPECT_EQ(object.error().message(), "relay response is not an array");
    auto broken = hold_engrams("[");
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message().starts_with("relay returned invalid JSON: "));
}

TEST(MemHeadsTest, OwnerAndReaderResolution) {
    const std::string owner_hex = kOwner.public_key_hex();
    const std::string agent_hex = kAgent.public_key_hex();
    const std::string stranger_hex = kStranger.public_key_hex();
    const nostr::Tag tag_for_stranger = {"auth", stranger_hex, "", std::string(128, '0')};
    const nostr::Tag tag_broken = {"auth", "zz", "", std::string(128, '0')};
    struct Case {
        std::string name;
        std::optional<nostr::Tag> auth;
        std::optional<std::string> owner;
        std::optional<std::string> agent;
        std::string error;  // empty: succeeds
        std::string author = {}, reader_owner = {}, peer = {};
    };
    const std::vector<Case> cases = {
        {"--owner", {}, owner_hex, {}, "", agent_hex, owner_hex, owner_hex},
        {"--owner wins over the tag",
         tag_broken,
         owner_hex,
         {},
         "",
         agent_hex,
         owner_hex,
         owner_hex},
        {"owner from the auth tag",
         tag_for_stranger,
         {},
         {},
         "",
         agent_hex,
         stranger_hex,
         stranger_hex},
        {"--agent: the CLI is the owner",
         {},
         {},
         stranger_hex,
         "",
         stranger_hex,
         agent_hex,
         stranger_hex},
        {"no owner at all",
         {},
         {},
         {},
         "owner pubkey required (set KORVEL_AUTH_TAG with a NIP-OA attestation or pass --owner)"},
        {"bad --owner",
         {},
         "abc",
         {},
         "--owner must be a 64-hex pubkey: public key must be 64 hex digits"},
        {"bad tag owner",
         tag_broken,
         {},
         {},
         "auth_tag owner pubkey is not valid hex: public key must be 64 hex digits"},
        {"both",
         {},
         owner_hex,
         stranger_hex,
         "--owner and --agent are mutually exclusive for read commands"},
        {"bad --agent",
         {},
         {},
         "xyz",
         "--agent must be a 64-hex pubkey: public key must be 64 hex digits"},
        {"--agent is the CLI itself",
         {},
         {},
         agent_hex,
         "--agent must differ from the CLI identity; omit --agent for agent-side reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = client_with(kAgent, c.auth);
        auto reader = resolve_reader(client, c.owner, c.agent);
        if (!c.error.empty()) {
            ASSERT_FALSE(reader.has_value());
            EXPECT_EQ(reader.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(reader.has_value()) << reader.error().message();
        EXPECT_EQ(nostr::to_hex(reader->author), c.author);
        EXPECT_EQ(nostr::to_hex(reader->owner), c.reader_owner);
        EXPECT_EQ(nostr::to_hex(reader->peer), c.peer);
    }
}

}  // namespace
