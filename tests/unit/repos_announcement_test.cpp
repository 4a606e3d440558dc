// Repository announcements: the strict event-list reader, the head choice,
// the rebuild with one change, protection rule tags and their view, and the
// check of the relay's answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/commands/repos/announcement.h"
#include "cli/commands/repos/head.h"
#include "cli/commands/repos/protection.h"
#include "client/answer.h"
#include "client/write_reply.h"
#include "nostr/json.h"
#include "nostr/keys.h"

namespace korvel::cli::repos {
namespace {

// Each key is 63 zeros and one digit, 64 hex digits in all, so both are the same in every run.
// kOwn signs by default; kOther stands for another author.
const nostr::Keys kOwn = *nostr::Keys::parse(std::string(63, '0') + "1");
const nostr::Keys kOther = *nostr::Keys::parse(std::string(63, '0') + "2");
// The lower-case form. Other tests pass the same UUID in capitals or braces to show that the tag
// keeps the spelling it was given.
const std::string kChannel = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// The event is really signed, so its id and signature fit its fields. A test that wants a forged
// event must change a field afterwards. The result is dereferenced unchecked, so the arguments
// have to be ones that sign_event accepts.
nostr::Event announcement(nostr::Tags tags, std::uint64_t created_at = 1000,
                          const nostr::Keys& keys = kOwn, std::string content = "") {
    return *nostr::sign_event(keys, created_at, 30617, std::move(tags), std::move(content));
}

// Makes a rule tag with exactly one word. Tags with several words, with none, or with another
// spelling of the name are written out in the tests.
nostr::Tag rule(std::string pattern, std::string word) {
    return {"korvel-protect", std::move(pattern), std::move(word)};
}

// The answer with these events, as the relay would send it.
std::string answer_of(const std::vector<nostr::Event>& events) {
    // The opening bracket alone has size 1, so the first event gets no comma before it and each
    // later one does. An empty list gives "[]".
    std::string answer = "[";
    for (const auto& event : events)
        answer += (answer.size() > 1 ? "," : "") + nostr::to_json(event);
    return answer + "]";
}

// The events take the same way as a relay answer: written as JSON, checked as a list, then chosen
// from. value() throws when the list is refused, so an empty result can only come from
// choose_head. The checked answer stays in a local variable while its root is read.
std::optional<nostr::Event> head_of(const std::vector<nostr::Event>& events, const std::string& own,
                                    const std::string& repo) {
    auto answer = CheckedAnswer::check_events(answer_of(events)).value();
    return choose_head(answer.root(), own, repo);
}

// ---------------------------------------------------------------------------
// The strict event list

TEST(ReposEventList, WholeAnswerOrNothing) {
    // One valid event serves both halves of the test. The accepted bodies show that white space
    // around the array and the same event twice are no reason to refuse.
    const auto event = announcement({{"d", "app"}});
    const std::string good = nostr::to_json(event);
    EXPECT_TRUE(CheckedAnswer::check_events(" [" + good + "," + good + "]\n"));
    EXPECT_TRUE(CheckedAnswer::check_events("[]"));
    // An element that is no object is no event: it is passed over.
    EXPECT_TRUE(CheckedAnswer::check_events("[1,\"x\"," + good + "]"));

    // Puts the changed copy after an intact event, so a refusal shows that one bad element spoils
    // the whole list. The value is parsed as JSON, which is why a string needs quotes of its own
    // inside the C++ literal.
    auto with = [&](const char* key, const char* value) {
        nlohmann::json object = nlohmann::json::parse(good);
        object[key] = nlohmann::json::parse(value);
        return "[" + good + "," + object.dump() + "]";
    };
    // The first four bodies fail as a whole: empty, not an array, two arrays, text after the
    // array. Each of the others breaks the form of one field: a short id, capital hex digits, a
    // negative, fractional or quoted time, a kind one above 65535, a tag item that is no string, a
    // tag that is no array, a null content. Signatures are not checked at this stage: the forged
    // events of the head test pass it.
    const std::string bad[] = {
        "",
        "{}",
        "[] []",
        "[" + good + "] x",
        with("id", "\"abc\""),
        with("pubkey", ("\"" + std::string(64, 'A') + "\"").c_str()),
        with("sig", "\"00\""),
        with("created_at", "-1"),
        with("created_at", "1.5"),
        with("created_at", "\"1\""),
        with("kind", "65536"),
        with("tags", "[[\"d\", 1]]"),
        with("tags", "[\"d\"]"),
        with("content", "null"),
    };
    for (const auto& body : bad) EXPECT_FALSE(CheckedAnswer::check_events(body)) << body;
}

// ---------------------------------------------------------------------------
// choose_head

TEST(ReposHead, NewestOwnIntactAnnouncementEarlierOnTies) {
    const std::string own = kOwn.public_key_hex();
    const auto old = announcement({{"d", "app"}, {"name", "old"}}, 1000);
    const auto first = announcement({{"d", "app"}, {"name", "first"}}, 2000);
    const auto second = announcement({{"d", "app"}, {"name", "second"}}, 2000);
    // Two events share the time 2000, so the place in the list decides: here first stands before
    // second and wins. The next call swaps them and second wins. The older event never does,
    // wherever it stands. tags[1][1] is the value of the name tag.
    auto head = head_of({old, first, second}, own, "app");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->tags[1][1], "first");
    head = head_of({second, old, first}, own, "app");
    EXPECT_EQ(head->tags[1][1], "second");

    // The three forged events are changed after signing: a tag value, the time, and a signature
    // taken from an event of another second. Each is newer than old, so it would be chosen if the
    // check of id and signature were left out.
    auto forged_tags = announcement({{"d", "app"}, {"clone", "https://good"}}, 3000);
    forged_tags.tags[1][1] = "https://evil";
    auto forged_time = announcement({{"d", "app"}}, 3000);
    forged_time.created_at = 4000;
    auto forged_sig = announcement({{"d", "app"}}, 3000);
    forged_sig.sig = announcement({{"d", "app"}}, 3001).sig;
    const auto foreign = announcement({{"d", "app"}}, 3000, kOther);
    // The first d tag that has a value names the repository. Here that is other, so the later app
    // does not make it a match.
    const auto other_repo = announcement({{"d", "other"}, {"d", "app"}}, 3000);
    const auto other_kind = *nostr::sign_event(kOwn, 3000, 30618, {{"d", "app"}}, "");
    // A d tag without a value is skipped and the next one counts, so this event does belong to
    // app.
    const auto bare_d = announcement({{"d"}, {"d", "app"}}, 900);
    const std::vector<nostr::Event> rejected = {forged_tags, forged_time, forged_sig,
                                                foreign,     other_repo,  other_kind};
    // Each bad event is tried twice. Alone it must give no head. In front of old it must not hide
    // it: although it is newer and comes first, the choice falls back to the event of time 1000.
    for (const auto& bad : rejected) {
        EXPECT_FALSE(head_of({bad}, own, "app")) << nostr::to_json(bad);
        auto chosen = head_of({bad, old}, own, "app");
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->id, old.id);
    }
    EXPECT_EQ(head_of({bare_d}, own, "app").value().id, bare_d.id);
    EXPECT_FALSE(head_of({}, own, "app"));
}

// ---------------------------------------------------------------------------
// build_updated_repo_announcement

TEST(ReposRebuild, KeepsDropsAndAppendsTags) {
    // An auth tag in its full form of four items. The rebuilt event must not carry it, so the
    // cases that include it leave it out of the expected tags.
    const nostr::Tag auth = {"auth", std::string(64, 'a'), "", std::string(128, 'b')};
    struct Case {
        const char* label;
        nostr::Tags tags;
        AnnouncementChange change;
        nostr::Tags expected;
    };
    // The expected lists are compared in order, so they also fix where tags go: the d tag first,
    // kept tags in their old order, the new tag last. Patterns and tag names are matched by exact
    // case, which is why refs/heads/Main and Korvel-protect survive a replacement for
    // refs/heads/main.
    const Case cases[] = {
        {"replace moves the rule last and drops auth",
         {{"d", "app"},
          {"name", "App"},
          rule("refs/heads/main", "no-delete"),
          {"clone", "url"},
          auth},
         ReplaceRule{rule("refs/heads/main", "push:admin")},
         {{"d", "app"}, {"name", "App"}, {"clone", "url"}, rule("refs/heads/main", "push:admin")}},
        {"replace takes every rule of the pattern, not other spellings",
         {{"d", "app"},
          rule("refs/heads/main", "no-delete"),
          rule("refs/heads/Main", "no-delete"),
          {"Korvel-protect", "refs/heads/main", "no-delete"},
          rule("refs/heads/main", "require-patch"),
          rule("refs/heads/*", "no-delete")},
         ReplaceRule{rule("refs/heads/main", "push:owner")},
         {{"d", "app"},
          rule("refs/heads/Main", "no-delete"),
          {"Korvel-protect", "refs/heads/main", "no-delete"},
          rule("refs/heads/*", "no-delete"),
          rule("refs/heads/main", "push:owner")}},
        {"remove appends nothing",
         {{"d", "app"},
          rule("refs/heads/main", "no-delete"),
          {"web", "https://w"},
          rule("refs/heads/main", "x"),
          rule("refs/tags/*", "no-delete")},
         RemoveRule{"refs/heads/main"},
         {{"d", "app"}, {"web", "https://w"}, rule("refs/tags/*", "no-delete")}},
        {"bind leaves one channel tag, as typed, last",
         {{"d", "app"}, {"korvel-channel", "a"}, {"name", "n"}, {"korvel-channel", "b"}, auth},
         BindChannel{"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"},
         {{"d", "app"},
          {"name", "n"},
          {"korvel-channel", "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"}}},
        {"the first d tag with a value is the id, placed first alone",
         {{"name", "n"}, {"d"}, {"d", "app"}, {"d", "other"}},
         BindChannel{kChannel},
         {{"d", "app"}, {"name", "n"}, {"korvel-channel", kChannel}}},
    };
    for (const auto& c : cases) {
        // The content must come through unchanged, and the new time is the head's time plus one,
        // 1700000000 to 1700000001, not the time of the clock.
        const auto head = announcement(c.tags, 1700000000, kOwn, "body");
        auto rebuilt = build_updated_repo_announcement(head, c.change);
        ASSERT_TRUE(rebuilt) << c.label << ": " << rebuilt.error().text();
        EXPECT_EQ(rebuilt->tags, c.expected) << c.label;
        EXPECT_EQ(rebuilt->kind, 30617) << c.label;
        EXPECT_EQ(rebuilt->content, "body") << c.label;
        EXPECT_EQ(rebuilt->created_at, std::optional<std::uint64_t>(1700000001)) << c.label;
    }
}

TEST(ReposRebuild, RefusalsInTheirOrder) {
    // Fifty rules on the patterns b0 to b49, exactly the limit. A rule for a new pattern would
    // make 51 and is refused.
    nostr::Tags fifty = {{"d", "app"}};
    for (int i = 0; i < 50; ++i)
        fifty.push_back(rule("refs/heads/b" + std::to_string(i), "no-delete"));
    const auto max_time = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* label;
        nostr::Tags tags;
        std::uint64_t created_at;
        AnnouncementChange change;
        CliError::Kind kind;
        std::string message;
    };
    // The first row has two faults, an absent id and a bad channel, and the message shows that the
    // id is looked at first. The bad removal pattern and the bad channel UUID are User errors; the
    // other rows give Other. With max_time the step of one second would wrap round to zero, so the
    // change is refused instead.
    const Case cases[] = {
        {"missing d before a bad change",
         {{"d"}, {"name", "n"}},
         5,
         BindChannel{"nope"},
         CliError::Kind::Other,
         "repository announcement is missing its d tag"},
        {"replacement not a protection tag",
         {{"d", "app"}},
         5,
         ReplaceRule{{"korvel-protect"}},
         CliError::Kind::Other,
         "replacement is not a protection tag"},
        {"replacement of another name",
         {{"d", "app"}},
         5,
         ReplaceRule{{"Korvel-protect", "refs/heads/main", "no-delete"}},
         CliError::Kind::Other,
         "replacement is not a protection tag"},
        {"removal pattern",
         {{"d", "app"}},
         5,
         RemoveRule{"heads/main"},
         CliError::Kind::User,
         "invalid ref pattern: pattern must start with 'refs/'"},
        {"bind channel",
         {{"d", "app"}},
         5,
         BindChannel{"nope"},
         CliError::Kind::User,
         "invalid UUID: nope"},
        {"51st rule", fifty, 5, ReplaceRule{rule("refs/heads/new", "no-delete")},
         CliError::Kind::Other,
         "repository contains invalid protection rules; refusing update: exceeds max 50 rules "
         "per repo"},
        {"a kept bad rule blocks a binding",
         {{"d", "app"}, rule("refs/heads/x", "push:guest")},
         5,
         BindChannel{kChannel},
         CliError::Kind::Other,
         "repository contains invalid protection rules; refusing update: invalid role in push "
         "rule: \"guest\""},
        {"timestamp at its maximum",
         {{"d", "app"}},
         max_time,
         BindChannel{kChannel},
         CliError::Kind::Other,
         "repository timestamp cannot be advanced"},
        {"old id refused by the builder",
         {{"d", ".app"}},
         5,
         BindChannel{kChannel},
         CliError::Kind::Other,
         "failed to build repository update: invalid input: repo_id must not start with a dot"},
    };
    // Both the kind and the exact message are compared: the kind sorts the caller's mistakes from
    // the rest, and the message tells which check answered when a row could fail more than one.
    for (const auto& c : cases) {
        auto rebuilt =
            build_updated_repo_announcement(announcement(c.tags, c.created_at), c.change);
        ASSERT_FALSE(rebuilt) << c.label;
        EXPECT_EQ(rebuilt.error().kind(), c.kind) << c.label;
        EXPECT_EQ(rebuilt.error().message(), c.message) << c.label;
    }

    // What may change: 50 rules take a replacement of one of their patterns;
    // a bad rule can be replaced or removed; a far-future time still moves on.
    EXPECT_TRUE(build_updated_repo_announcement(announcement(fifty),
                                                ReplaceRule{rule("refs/heads/b7", "push:member")}));
    // The rules are checked as they stand after the change. Taking out or replacing the rule with
    // the role guest leaves a valid set, so both pass, while the binding in the table above keeps
    // that rule and is refused. In the same way, replacing b7 gives 50 - 1 + 1 = 50 rules.
    const auto bad_role = announcement({{"d", "app"}, rule("refs/heads/x", "push:guest")});
    EXPECT_TRUE(build_updated_repo_announcement(bad_role, RemoveRule{"refs/heads/x"}));
    EXPECT_TRUE(
        build_updated_repo_announcement(bad_role, ReplaceRule{rule("refs/heads/x", "no-delete")}));
    // One below the maximum is the last head time that can still be advanced: max_time - 1 becomes
    // max_time.
    auto late = build_updated_repo_announcement(announcement({{"d", "app"}}, max_time - 1),
                                                BindChannel{kChannel});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->created_at, std::optional<std::uint64_t>(max_time));
}

// ---------------------------------------------------------------------------
// build_create_announcement

TEST(ReposCreate, ChannelTagLastAndChecksInOrder) {
    auto event =
        build_create_announcement("app", "App", std::nullopt, {"https://c/1", "https://c/2"},
                                  "https://w", {"wss://r"}, "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    ASSERT_TRUE(event) << event.error().text();
    // All clone URLs share one tag, the absent description leaves no tag behind, and the channel
    // keeps the capitals it was given.
    const nostr::Tags expected = {{"d", "app"},
                                  {"name", "App"},
                                  {"clone", "https://c/1", "https://c/2"},
                                  {"web", "https://w"},
                                  {"relays", "wss://r"},
                                  {"korvel-channel", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"}};
    EXPECT_EQ(event->tags, expected);
    // A new announcement has no earlier one to follow, so the time is left unset. A rebuild, in
    // contrast, sets it from the head.
    EXPECT_FALSE(event->created_at);

    // Both the id and the channel are bad here, and the complaint is about the id. With a good id,
    // the next call gets as far as the channel.
    auto bad_id =
        build_create_announcement("a b", std::nullopt, std::nullopt, {}, std::nullopt, {}, "nope");
    ASSERT_FALSE(bad_id);
    EXPECT_EQ(bad_id.error().kind(), CliError::Kind::User);
    EXPECT_TRUE(bad_id.error().message().starts_with("repo ID contains invalid characters"));
    auto bad_channel =
        build_create_announcement("app", std::nullopt, std::nullopt, {}, std::nullopt, {}, "nope");
    ASSERT_FALSE(bad_channel);
    EXPECT_EQ(bad_channel.error().message(), "invalid UUID: nope");
    // The builder's refusal comes before the channel is looked at.
    auto bad_web =
        build_create_announcement("app", std::nullopt, std::nullopt, {}, "w", {}, "nope");
    ASSERT_FALSE(bad_web);
    EXPECT_EQ(bad_web.error().kind(), CliError::Kind::Other);
    EXPECT_TRUE(bad_web.error().message().starts_with(
        "build_repo_announcement failed: invalid input: web_url"))
        << bad_web.error().message();
}

// ---------------------------------------------------------------------------
// Protection rule tags and their view

TEST(ReposProtection, RuleTagWordsInFixedOrder) {
    // The expected tag holds the words in a fixed order: push, no-force-push, no-delete,
    // require-patch. A switch that is off leaves no gap, as the second tag shows, where push:admin
    // is followed directly by require-patch.
    auto all = build_protection_tag("refs/heads/*", {"admin", true, true, true});
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (nostr::Tag{"korvel-protect", "refs/heads/*", "push:admin", "no-force-push",
                                "no-delete", "require-patch"}));
    auto two = build_protection_tag("refs/heads/main", {"admin", false, false, true});
    EXPECT_EQ(two.value(),
              (nostr::Tag{"korvel-protect", "refs/heads/main", "push:admin", "require-patch"}));

    // Each reason is only the end of the message; the loop puts the common prefix before it. A
    // closing slash leaves an empty last segment, and the last pattern has four wildcards where
    // three are allowed.
    const std::pair<const char*, const char*> refused[] = {
        {"refs/heads/main", "korvel-protect tag needs pattern + at least one rule"},
        {"heads/main", "invalid pattern: pattern must start with 'refs/'"},
        {"refs/heads/main/", "invalid pattern: invalid segment: \"\""},
        {"refs/*/*/*/*", "invalid pattern: pattern exceeds 3 wildcards"},
    };
    for (const auto& [pattern, reason] : refused) {
        RuleSwitches switches;
        // refs/heads/main is a good pattern, so its row keeps all switches at their defaults and
        // fails for want of a rule. The other rows get one rule, which leaves the pattern as the
        // only fault.
        if (std::string_view(pattern) != "refs/heads/main") switches.no_delete = true;
        auto tag = build_protection_tag(pattern, switches);
        ASSERT_FALSE(tag) << pattern;
        EXPECT_EQ(tag.error().kind(), CliError::Kind::User);
        EXPECT_EQ(tag.error().message(), std::string("invalid protection rule: ") + reason);
    }
}

TEST(ReposProtection, ViewListsEveryRuleTagAndTheVerdict) {
    struct Case {
        nostr::Tags tags;
        const char* view;
    };
    // A word that is not known is listed in unknown_rules but is no validation error. A tag
    // without rules is one: the third case then reports unknown_rules as empty although zap is
    // present. The protections list is filled either way, with an empty ref for the tag that has
    // only its name. A tag spelt Korvel-protect is not listed.
    const Case cases[] = {
        {{{"d", "app"}, {"name", "n"}},
         R"({"protections":[],"repo_id":"app","unknown_rules":[],"validation_error":null})"},
        {{{"d", "app"},
          {"korvel-protect", "refs/heads/main", "frobnicate", "no-delete"},
          {"Korvel-protect", "refs/x"},
          rule("refs/tags/*", "zap")},
         R"({"protections":[{"ref":"refs/heads/main","rules":["frobnicate","no-delete"]},)"
         R"({"ref":"refs/tags/*","rules":["zap"]}],"repo_id":"app",)"
         R"("unknown_rules":["frobnicate","zap"],"validation_error":null})"},
        {{{"d", "app"},
          rule("refs/heads/x", "zap"),
          {"korvel-protect", "refs/heads/main"},
          {"korvel-protect"}},
         R"({"protections":[{"ref":"refs/heads/x","rules":["zap"]},)"
         R"({"ref":"refs/heads/main","rules":[]},{"ref":"","rules":[]}],"repo_id":"app",)"
         R"("unknown_rules":[],"validation_error":)"
         R"("korvel-protect tag needs pattern + at least one rule"})"},
    };
    for (const auto& c : cases) {
        auto view = protection_rules_json(announcement(c.tags));
        ASSERT_TRUE(view);
        EXPECT_EQ(nostr::json_compact(*view), c.view);
    }
    // A d tag without a value does not count as an id, so there is no view at all, even though the
    // rule itself is good.
    auto no_id = protection_rules_json(announcement({{"d"}, rule("refs/heads/x", "no-delete")}));
    ASSERT_FALSE(no_id);
    EXPECT_EQ(no_id.error().message(), "repository announcement is missing its d tag");
}

// ---------------------------------------------------------------------------
// The answer to a rebuild

TEST(ReposWriteAnswer, DuplicateIsAConflict) {
    const std::string id(64, 'e');
    // The word duplicated only begins like duplicate and is no conflict. The answer comes back
    // exactly as the relay sent it.
    auto ok = korvel::parse_write_response(
        R"({"accepted":true,"event_id":")" + id + R"(","message":"duplicated"})", kConflictText);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, R"({"accepted":true,"event_id":")" + id + R"(","message":"duplicated"})");
    // The relay says accepted in both answers, yet they are errors: the message is the bare word
    // duplicate, or that word with a colon and a reason. The caller's conflict text becomes the
    // message, and the exit status is 5.
    for (const char* message : {"duplicate", "duplicate: have newer event"}) {
        auto conflict = korvel::parse_write_response(
            std::string(R"({"accepted":true,"message":")") + message + "\"}", kConflictText);
        ASSERT_FALSE(conflict) << message;
        EXPECT_EQ(conflict.error().kind(), CliError::Kind::Conflict);
        EXPECT_EQ(conflict.error().exit_status(), 5);
        EXPECT_EQ(conflict.error().message(),
                  "repository changed concurrently; fetch the latest rules and retry");
    }
    // A plain refusal carries the relay's own reason. The conflict text is passed in here too but
    // must not show up.
    auto rejected =
        korvel::parse_write_response(R"({"accepted":false,"message":"blocked"})", kConflictText);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message(), "relay rejected event: blocked");
}

}  // namespace
}  // namespace korvel::cli::repos
