/*
 * Checks what a client makes of an unsigned event: which tags it drops, adds or refuses, what time
 * it sets and whether the result verifies. make_client builds the client with or without an auth
 * tag, and event_with supplies the event, so most tests differ only in their tags. The rest covers
 * the two things attached to requests: the auth tag's header, and the signed event that sign_nip98
 * packs into a header value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "nostr/base64.h"
#include "nostr/event.h"
#include "nostr/hash.h"
#include "nostr/hex.h"

namespace {

using korvel::KorvelClient;

constexpr const char* kSecret = "576d55d737c0b90accaa18dd7fe98283cc1e8da45fd97daf1999c116bc83ca9d";
constexpr const char* kPubkey = "2c9721edeae58b4eb03d1907c6e461e757f217a08fd5aae3a5460d8a0f5aa500";
constexpr const char* kOther = "d37905ee027aea6960f7551260afa530bdcd8c3549f4cc10ef0942a65e72feb7";

// The last field has the length of a hex signature but signs nothing. KorvelClient::create accepts
// it, so these tests need no owner key.
const nostr::Tag kAuthTag = {"auth", kOther, "kind=1", std::string(128, 'a')};

// The tag and its JSON are handed over separately and must describe the same tag, since signing
// uses the first and the request header the second.
KorvelClient make_client(bool with_auth_tag) {
    auto keys = nostr::Keys::parse(kSecret).value();
    std::optional<nostr::Tag> tag;
    std::optional<std::string> json;
    if (with_auth_tag) {
        tag = kAuthTag;
        json = nlohmann::json(kAuthTag).dump();
    }
    return KorvelClient::create("http://127.0.0.1:1", keys, tag, json).value();
}

// created_at stays unset, so signing takes the current time unless a test sets one.
korvel::sdk::UnsignedEvent event_with(nostr::Tags tags) {
    korvel::sdk::UnsignedEvent event;
    event.kind = 1;
    event.content = "hi";
    event.tags = std::move(tags);
    return event;
}

TEST(SignEvent, AppendsTheAuthTagLastAndSignsVerifiably) {
    auto client = make_client(true);
    auto signed_event = client.sign_event(event_with({{"e", "x"}, {"t", "topic"}}));
    ASSERT_TRUE(signed_event) << signed_event.error().text();
    nostr::Tags expected = {{"e", "x"}, {"t", "topic"}, kAuthTag};
    EXPECT_EQ(signed_event->tags, expected);
    EXPECT_EQ(signed_event->pubkey, kPubkey);
    // The tags are part of what is signed, so this passes only if the auth tag was added before
    // the signature was made.
    EXPECT_TRUE(nostr::verify_event(*signed_event));
}

TEST(SignEvent, RejectsAuthTagsPlacedByTheCaller) {
    struct Case {
        bool configured;
        nostr::Tags tags;
        std::string error;  // empty: signs
    };
    const std::string dash = "\xE2\x80\x94";
    // The count is taken with the client's own tag included: one tag from the caller plus the
    // configured one gives "2, expected 1". Only the exact name counts, so "Auth", "AUTH", "auth_"
    // and a tag without elements pass.
    const Case cases[] = {
        {true,
         {{"auth", "x"}},
         "event has 2 auth tags " + dash + " expected 1; callers must not add auth tags manually"},
        {false,
         {{"auth", "x"}},
         "event has 1 auth tags " + dash + " expected 0; callers must not add auth tags manually"},
        {false, {{"Auth", "x"}, {"AUTH"}, {}}, ""},
        {true, {{"auth_", "x"}, {}}, ""},
    };
    for (const auto& c : cases) {
        auto client = make_client(c.configured);
        auto signed_event = client.sign_event(event_with(c.tags));
        if (c.error.empty()) {
            EXPECT_TRUE(signed_event) << signed_event.error().text();
        } else {
            ASSERT_FALSE(signed_event);
            EXPECT_EQ(signed_event.error().kind(), korvel::CliError::Kind::Other);
            EXPECT_EQ(signed_event.error().text(), c.error);
        }
    }
}

TEST(SignEvent, DropsLowerCaseSelfMentionsUnlessAllowed) {
    auto client = make_client(false);
    std::string upper = kPubkey;
    // std::toupper is undefined for negative values, so the char goes through unsigned char first.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    nostr::Tags tags = {{"p", kPubkey}, {"p", kOther}, {"p", upper}, {"p", kPubkey, "", "admin"},
                        {"e", kPubkey}, {"p", kOther}};
    auto plain = client.sign_event(event_with(tags));
    ASSERT_TRUE(plain);
    // Both lower-case `p` tags with the client's own key go, the one with a role too. The
    // upper-case spelling stays, as does the same key in an `e` tag, and the repeated kOther is
    // not merged.
    nostr::Tags kept = {{"p", kOther}, {"p", upper}, {"e", kPubkey}, {"p", kOther}};
    EXPECT_EQ(plain->tags, kept);

    auto allowed_event = event_with(tags);
    // The permission belongs to the event, so the same client can sign both kinds.
    allowed_event.allow_self_tag = true;
    auto allowed = client.sign_event(allowed_event);
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->tags, tags);
}

// An event whose later tags are held as text gets the same treatment: the
// auth tag after the text, self-mentions in it dropped, auth tags in it
// counted; the text stays text and is moved, not copied, into the event.
TEST(SignEvent, TreatsTagTextAsTheTagsItHolds) {
    const nostr::Tags listed = {{"d", "x"}};
    const nostr::Tags texted = {{"p", kPubkey}, {"emoji", "a", "https://a"}, {"p", kOther}};
    const auto event = [&](const nostr::Tags& more) {
        auto built = event_with(listed);
        for (const auto& tag : more) built.tag_text.add(tag);
        return built;
    };
    struct Case {
        bool configured;
        nostr::Tags more;
        nostr::Tags signed_tags;  // empty: refused
    };
    // In the first row the auth tag ends up in the text, since `tags` must still equal `listed`
    // below. The last two rows are refused for a count of 2 against 1 and of 1 against 0.
    const Case cases[] = {
        {true, texted, {{"d", "x"}, {"emoji", "a", "https://a"}, {"p", kOther}, kAuthTag}},
        {false, texted, {{"d", "x"}, {"emoji", "a", "https://a"}, {"p", kOther}}},
        {true, {{"auth", "x"}}, {}},
        {false, {{"emoji"}, {"auth"}}, {}},
    };
    for (const auto& c : cases) {
        auto client = make_client(c.configured);
        auto signed_event = client.sign_event(event(c.more));
        if (c.signed_tags.empty()) {
            ASSERT_FALSE(signed_event);
            EXPECT_TRUE(signed_event.error().text().starts_with("event has "));
            continue;
        }
        ASSERT_TRUE(signed_event) << signed_event.error().text();
        EXPECT_EQ(signed_event->tags, listed);
        // Joins the listed tags and those in the text in that order, to compare the whole sequence
        // at once.
        auto all = signed_event->tags;
        for (const auto& tag : signed_event->tag_text.tags()) all.push_back(tag);
        EXPECT_EQ(all, c.signed_tags);
        EXPECT_TRUE(nostr::verify_event(*signed_event));
    }
    auto moved = event(texted);
    const std::string_view text = moved.tag_text.text();
    auto signed_event = make_client(false).sign_event(std::move(moved));
    // Only the address is compared. `texted` includes a self-mention, so the text gets shorter,
    // and the equal address shows that it was cut within the same buffer.
    EXPECT_EQ(signed_event->tag_text.text().data(), text.data());
}

TEST(SignEvent, KeepsAChosenCreationTimeElseUsesNow) {
    auto client = make_client(false);
    auto event = event_with({});
    event.created_at = 1234;
    EXPECT_EQ(client.sign_event(event)->created_at, 1234u);
    event.created_at.reset();
    // The clock may tick during signing, so the time is held between two readings instead of
    // compared with one.
    auto before = nostr::unix_now();
    auto now = client.sign_event(event)->created_at;
    EXPECT_GE(now, before);
    EXPECT_LE(now, nostr::unix_now());
}

TEST(SignEventUnchecked, KeepsTheBuildersAuthTagsAndAddsNone) {
    auto client = make_client(true);
    // sign_event would refuse these two tags on a configured client; the unchecked call keeps them
    // and leaves out the configured tag.
    nostr::Tags tags = {{"auth", "mine"}, {"auth", "second"}};
    auto signed_event = client.sign_event_unchecked(event_with(tags));
    ASSERT_TRUE(signed_event);
    EXPECT_EQ(signed_event->tags, tags);
}

TEST(AuthTagOwner, IsElementOneOfTheConfiguredTag) {
    EXPECT_EQ(make_client(true).auth_tag_owner_hex(), std::optional<std::string>(kOther));
    EXPECT_EQ(make_client(false).auth_tag_owner_hex(), std::nullopt);
}

TEST(WithAuthTag, AddsTheCompactJsonHeaderOnlyWhenConfigured) {
    korvel::HttpRequest request{"GET", "http://x/", {{"Accept", "a"}}, std::nullopt, {}};
    EXPECT_EQ(make_client(false).with_auth_tag(request).headers, request.headers);
    // The header is added after those the request already has, so "Accept" keeps its place.
    auto headers = make_client(true).with_auth_tag(request).headers;
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[1].first, "x-auth-tag");
    EXPECT_EQ(headers[1].second, nlohmann::json(kAuthTag).dump());
}

nostr::Event decode_nip98(const std::string& header) {
    EXPECT_TRUE(header.starts_with("Nostr "));
    // Skips the six characters of "Nostr "; the rest is the base64 text of the event's JSON.
    auto bytes = nostr::base64_decode(header.substr(6)).value();
    auto value = nlohmann::json::parse(bytes.begin(), bytes.end());
    return nostr::from_json(value).value();
}

TEST(SignNip98, CarriesUrlMethodNonceAndPayloadOnlyWithABody) {
    auto keys = nostr::Keys::parse(kSecret).value();
    const std::string url = "http://127.0.0.1:9/query?x=1";
    const std::string body = "[{\"kinds\":[1]}]";

    auto with_body = decode_nip98(korvel::sign_nip98(keys, "POST", url, body).value());
    EXPECT_TRUE(nostr::verify_event(with_body));
    EXPECT_EQ(with_body.kind, 27235);
    EXPECT_EQ(with_body.content, "");
    EXPECT_EQ(with_body.pubkey, kPubkey);
    ASSERT_EQ(with_body.tags.size(), 4u);
    EXPECT_EQ(with_body.tags[0], (nostr::Tag{"u", url}));
    EXPECT_EQ(with_body.tags[1], (nostr::Tag{"method", "POST"}));
    EXPECT_EQ(with_body.tags[2][0], "nonce");
    // The hash covers the exact bytes of the body, so the body has to be sent just as it was
    // signed.
    EXPECT_EQ(with_body.tags[3], (nostr::Tag{"payload", nostr::to_hex(nostr::sha256(body))}));
    EXPECT_LE(with_body.created_at, nostr::unix_now());

    auto without_body = decode_nip98(korvel::sign_nip98(keys, "GET", url, std::nullopt).value());
    // Without a body the payload tag is left out entirely, not sent empty, and the other three
    // keep their order.
    ASSERT_EQ(without_body.tags.size(), 3u);
    EXPECT_EQ(without_body.tags[1], (nostr::Tag{"method", "GET"}));

    auto again = decode_nip98(korvel::sign_nip98(keys, "GET", url, std::nullopt).value());
    // Two calls with equal arguments can fall in the same second, and the fresh nonce is what
    // still makes their events differ.
    EXPECT_NE(again.tags[2][1], without_body.tags[2][1]);
    EXPECT_EQ(again.tags[2][1].size(), 36u);
}

}  // namespace
