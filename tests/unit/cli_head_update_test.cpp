// The verified read-modify-write of a replaceable head: which events count
// as the head, and the fetch-rebuild-publish step against a scripted relay.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/head_update.h"
#include "client/client.h"
#include "nostr/event.h"
#include "support/scripted_relay.h"

namespace korvel::cli {
namespace {

using nlohmann::json;
using testing::ScriptedRelay;

const nostr::Keys kOwner =
    nostr::Keys::parse("5769956c8b6a100832fe4e59a60af15a98d8d67748df087077eeff17161dfe68").value();
const nostr::Keys kStranger =
    nostr::Keys::parse("0000000000000000000000000000000000000000000000000000000000000001").value();
constexpr sdk::EventKind kKind = sdk::kKindProject;

json signed_json(const nostr::Keys& keys, std::uint64_t created_at, nostr::Tags tags,
                 std::string content = "", sdk::EventKind kind = kKind) {
    return json::parse(nostr::to_json(
        nostr::sign_event(keys, created_at, kind, std::move(tags), std::move(content)).value()));
}

HeadKey key_for(std::string d) {
    return {kKind, kOwner.public_key_hex(), std::move(d)};
}

TEST(HeadUpdate, OnlyVerifiedEventsOfTheRightKindAuthorAndDCount) {
    const json head = signed_json(kOwner, 100, {{"d", "p"}}, "real");
    json tampered = signed_json(kOwner, 900, {{"d", "p"}}, "forged");
    tampered["content"] = "changed after signing";
    json borrowed_sig = signed_json(kOwner, 800, {{"d", "p"}}, "x");
    borrowed_sig["sig"] = head["sig"];
    json recomputed = tampered;  // id fits no fields: the id is recomputed, not trusted
    recomputed["id"] = head["id"];

    struct Case {
        const char* name;
        std::vector<json> events;
        std::optional<std::string> content;  // of the head picked
    };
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
        ASSERT_EQ(picked.has_value(), c.content.has_value()) << c.name;
        if (picked) {
            EXPECT_EQ(picked->content, *c.content) << c.name;
        }
    }

    // Equal times: the lower id wins, whatever the order of the answer.
    const json a = signed_json(kOwner, 300, {{"d", "p"}}, "a");
    const json b = signed_json(kOwner, 300, {{"d", "p"}}, "b");
    const std::string lower = std::min(a["id"].get<std::string>(), b["id"].get<std::string>());
    EXPECT_EQ(pick_head({a, b}, key_for("p"))->id, lower);
    EXPECT_EQ(pick_head({b, a}, key_for("p"))->id, lower);
}

TEST(HeadUpdate, NextVersionIsNewerThanTheHead) {
    nostr::Event head;
    head.created_at = 500;
    EXPECT_EQ(next_created_at(head, 900), 900u);
    EXPECT_EQ(next_created_at(head, 500), 501u);
    EXPECT_EQ(next_created_at(head, 10), 501u);
}

struct Outcome {
    std::expected<void, CliError> result;
    std::string printed;
    std::vector<std::string> bodies;
    std::optional<nostr::Event> seen;  // the head the rebuild was given
};

Outcome update(const std::vector<std::string>& answers, bool fail_rebuild = false) {
    ScriptedRelay relay(answers);
    auto client = KorvelClient::create(relay.url(), kOwner, {}, {}).value();
    client.set_sleeper([](std::chrono::nanoseconds) {});
    Output out = Output::capture();
    Outcome run;
    run.result = update_head(
        client, key_for("p"),
        [&](const std::optional<nostr::Event>& head)
            -> std::expected<sdk::UnsignedEvent, CliError> {
            run.seen = head;
            if (fail_rebuild) return std::unexpected(CliError::not_found("no such head"));
            sdk::UnsignedEvent event;
            event.kind = kKind;
            event.tags = {{"d", "p"}};
            event.content = "rebuilt";
            event.created_at = head ? next_created_at(*head, 1) : 1;
            return event;
        },
        "lost the race", out);
    run.printed = out.out_text();
    run.bodies = relay.bodies();
    return run;
}

TEST(HeadUpdate, FetchesRebuildsAtTheCallersTimeAndPublishesOrConflicts) {
    const std::string heads = json::array({signed_json(kStranger, 999, {{"d", "p"}}),
                                           signed_json(kOwner, 40, {{"d", "p"}}, "old")})
                                  .dump();
    const std::string accepted = R"({"accepted":true,"event_id":"e","message":"","extra":1})";

    Outcome ok = update({ScriptedRelay::answer(200, heads), ScriptedRelay::answer(200, accepted)});
    ASSERT_TRUE(ok.result) << ok.result.error().text();
    ASSERT_TRUE(ok.seen);
    EXPECT_EQ(ok.seen->content, "old");
    EXPECT_EQ(ok.printed, "{\"accepted\":true,\"event_id\":\"e\",\"message\":\"\"}\n");
    ASSERT_EQ(ok.bodies.size(), 2u);
    EXPECT_EQ(json::parse(ok.bodies[0]),
              json::parse(R"([{"#d":["p"],"authors":[")" + kOwner.public_key_hex() +
                          R"("],"kinds":[30621]}])"));
    const json published = json::parse(ok.bodies[1]);
    EXPECT_EQ(published["created_at"], 41);
    EXPECT_EQ(published["content"], "rebuilt");

    Outcome none = update(
        {ScriptedRelay::answer(200, "{\"not\":\"a list\"}"), ScriptedRelay::answer(200, accepted)});
    ASSERT_TRUE(none.result);
    EXPECT_FALSE(none.seen);

    Outcome lost =
        update({ScriptedRelay::answer(200, heads),
                ScriptedRelay::answer(200, R"({"accepted":true,"message":"duplicate: newer"})")});
    ASSERT_FALSE(lost.result);
    EXPECT_EQ(lost.result.error().kind(), CliError::Kind::Conflict);
    EXPECT_EQ(lost.result.error().exit_status(), 5);
    EXPECT_EQ(lost.result.error().message(), "lost the race");
    EXPECT_EQ(lost.printed, "");

    Outcome refused = update({ScriptedRelay::answer(200, heads),
                          ScriptedRelay::answer(200, R"({"accepted":false,"message":"blocked"})")});
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error().text(), "relay rejected event: blocked");

    Outcome stopped = update({ScriptedRelay::answer(200, heads)}, true);
    ASSERT_FALSE(stopped.result);
    EXPECT_EQ(stopped.result.error().kind(), CliError::Kind::NotFound);
    EXPECT_EQ(stopped.bodies.size(), 1u);  // nothing published

    Outcome failed = update({ScriptedRelay::answer(400, R"({"error":"bad filter"})")});
    ASSERT_FALSE(failed.result);
    EXPECT_EQ(failed.result.error().kind(), CliError::Kind::Relay);
    EXPECT_FALSE(failed.seen);
}

}  // namespace
}  // namespace korvel::cli
