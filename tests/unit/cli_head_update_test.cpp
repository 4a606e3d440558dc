// The verified head of a replaceable event: which events count as the head.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/head_update.h"
#include "nostr/event.h"

namespace korvel::cli {
namespace {

using nlohmann::json;

// Checks which event of a relay answer is taken as the current version of a replaceable event. The
// helpers sign real events with two fixed keys, turn them into JSON that a test can alter, and
// pass them to cli::pick_head as the text of one array. The test first mixes one genuine event
// with newer ones that must not count, then settles a tie between two genuine events of the same
// time.
const nostr::Keys kOwner =
    nostr::Keys::parse("5769956c8b6a100832fe4e59a60af15a98d8d67748df087077eeff17161dfe68").value();
const nostr::Keys kStranger =
    nostr::Keys::parse("0000000000000000000000000000000000000000000000000000000000000001").value();
constexpr sdk::EventKind kKind = sdk::kKindProject;

// Signs first and parses the result back, so the id and signature fit the fields given here. A
// test that edits the returned JSON afterwards gets an event whose id or signature no longer fits.
json signed_json(const nostr::Keys& keys, std::uint64_t created_at, nostr::Tags tags,
                 std::string content = "", sdk::EventKind kind = kKind) {
    return json::parse(nostr::to_json(
        nostr::sign_event(keys, created_at, kind, std::move(tags), std::move(content)).value()));
}

HeadKey key_for(std::string d) {
    return {kKind, kOwner.public_key_hex(), std::move(d)};
}

// The head of an answer holding these events.
std::optional<nostr::Event> pick_head(const std::vector<json>& events, const HeadKey& key) {
    const std::string answer = json(events).dump();
    return cli::pick_head(*nostr::check_json(answer), key);
}

TEST(HeadUpdate, OnlyVerifiedEventsOfTheRightKindAuthorAndDCount) {
    const json head = signed_json(kOwner, 100, {{"d", "p"}}, "real");
    // Only the content changes after signing, so the id and signature still belong to the text
    // "forged".
    json tampered = signed_json(kOwner, 900, {{"d", "p"}}, "forged");
    tampered["content"] = "changed after signing";
    // Here the id does fit the fields, but the signature was made for another event of the same
    // owner. Checking the id alone would let this one through.
    json borrowed_sig = signed_json(kOwner, 800, {{"d", "p"}}, "x");
    borrowed_sig["sig"] = head["sig"];
    json recomputed = tampered;  // id fits no fields: the id is recomputed, not trusted
    recomputed["id"] = head["id"];

    struct Case {
        const char* name;
        std::vector<json> events;
        std::optional<std::string> content;  // of the head picked
    };
    // Each event that must not count is dated 800 or 900 against 100 for the real one and stands
    // first in the answer. If its check were missing, it would win by time and by position alike.
    // The case of two real versions puts the newer one last, so taking the first match fails too.
    const Case cases[] = {
        {"the one real version", {head}, "real"},
        {"newer but tampered", {tampered, head}, "real"},
        {"newer with a borrowed signature", {borrowed_sig, head}, "real"},
        {"a real event's id on changed fields", {recomputed, head}, "real"},
        {"newer by a stranger", {signed_json(kStranger, 900, {{"d", "p"}}), head}, "real"},
        {"newer of another kind",
         {signed_json(kOwner, 900, {{"d", "p"}}, "", sdk::kKindRepoAnnouncement), head},
         "real"},
        {"newer for another d", {signed_json(kOwner, 900, {{"d", "q"}}), head}, "real"},
        {"d only in a later tag",
         {signed_json(kOwner, 900, {{"d", "q"}, {"d", "p"}}), head},
         "real"},
        {"newest real version wins",
         {head, signed_json(kOwner, 200, {{"d", "p"}}, "newer")},
         "newer"},
        {"not events at all", {json(7), json::object(), json::array()}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto picked = pick_head(c.events, key_for("p"));
        // Stops before the contents are compared, since c.content is empty where no head is
        // expected.
        ASSERT_EQ(picked.has_value(), c.content.has_value()) << c.name;
        if (picked) {
            EXPECT_EQ(picked->content, *c.content) << c.name;
        }
    }

    // Equal times: the lower id wins, whatever the order of the answer.
    const json a = signed_json(kOwner, 300, {{"d", "p"}}, "a");
    // Same key, time, kind and tags; the differing content is what gives the two events different
    // ids.
    const json b = signed_json(kOwner, 300, {{"d", "p"}}, "b");
    const std::string lower = std::min(a["id"].get<std::string>(), b["id"].get<std::string>());
    EXPECT_EQ(pick_head({a, b}, key_for("p"))->id, lower);
    EXPECT_EQ(pick_head({b, a}, key_for("p"))->id, lower);
}

}  // namespace
}  // namespace korvel::cli
