/*
 * Follows an event through the library: its fields become canonical text, the hash of that text
 * becomes the id, a key signs it, and the wire JSON is written and read back. Fixture events
 * supply the expected strings from outside. Tests that generate keys get a new id on each run, so
 * they compare results with one another or with the fields they passed in. The TagText tests hold
 * tags as JSON text and require the same canonical text, id and wire form as tags held as lists.
 * Bad input is expected to come back as a result without a value, not as an exception.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "nostr/event.h"
#include "nostr/hash.h"
#include "nostr/hex.h"
#include "nostr/json.h"

namespace {

using nlohmann::json;

// The path starts at KORVEL_SOURCE_DIR, so the working directory does not matter. If the file
// cannot be opened, the parser meets an empty stream and throws, which fails the calling test.
json fixture() {
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/fixtures/nostr_events.json");
    return json::parse(in);
}

// Events that nostr-tools signed: same canonical text, same id, signature
// accepted, and the wire form written back byte for byte.
TEST(Event, NostrToolsEventsVerifyAndRoundTrip) {
    const json cases = fixture();
    // Without a lower bound, an emptied fixture array would let the loop run zero times and the
    // test pass.
    ASSERT_GE(cases.size(), 4u);
    for (const auto& c : cases) {
        const auto event = nostr::from_json(c["event"]);
        ASSERT_TRUE(event.has_value()) << event.error().message;
        const auto canonical = nostr::canonical_json(event->pubkey, event->created_at, event->kind,
                                                     event->tags, event->content);
        ASSERT_TRUE(canonical.has_value());
        EXPECT_EQ(*canonical, c["canonical"].get<std::string>());
        // The id is computed again from the five fields and compared with the one the event
        // carries, so a slip in the hashed text shows here even if the signature check were
        // skipped.
        EXPECT_EQ(nostr::to_hex(nostr::event_id(event->pubkey, event->created_at, event->kind,
                                                event->tags, event->content)
                                    .value()),
                  event->id);
        const auto verified = nostr::verify_event(*event);
        EXPECT_TRUE(verified.has_value()) << (verified ? "" : verified.error().message);
        // Compared as strings and not as parsed trees, so member order, spacing and the choice of
        // escapes all count.
        EXPECT_EQ(nostr::to_json(*event), c["json"].get<std::string>());
        EXPECT_EQ(nostr::from_json(json::parse(nostr::to_json(*event))).value().content,
                  event->content);

        // Our own signature over the same fields gives the same id.
        const auto keys = nostr::Keys::parse(c["secret_key"].get<std::string>()).value();
        // Only the id and public key are compared with the fixture. The signature uses fresh
        // randomness, so its bytes differ on each run, and verify_event judges it instead.
        const auto ours =
            nostr::sign_event(keys, event->created_at, event->kind, event->tags, event->content);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(ours->id, event->id);
        EXPECT_EQ(ours->pubkey, event->pubkey);
        EXPECT_TRUE(nostr::verify_event(*ours).has_value());
    }
}

TEST(Event, CanonicalFormEscapesExactlyAsNip01) {
    const std::string pubkey(64, 'a');
    struct Case {
        std::string content;
        std::string written;
    };
    // The second case passes its length, 4, because the text starts with a NUL byte and a plain C
    // string would end there. The third and fourth show what must stay raw: 0x7f, the slash, HTML
    // characters and non-ASCII text, including U+2028.
    const Case cases[] = {
        {"a\nb\"c\\d\re\tf\bg\fh", R"("a\nb\"c\\d\re\tf\bg\fh")"},
        {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        {"\x7f/<>&'", "\"\x7f/<>&'\""},
        {"é 日本 😀 \u2028", "\"é 日本 😀 \u2028\""},
    };
    for (const auto& c : cases) {
        // The same text goes in as a tag value and as the content, so both places must escape
        // alike. The tag holding one empty string must come out as [""] and not be dropped. For
        // content x the whole text would be [0,"aa…",5,1,[["t","x"],[""]],"x"].
        const auto canonical =
            nostr::canonical_json(pubkey, 5, 1, {{"t", c.content}, {""}}, c.content);
        ASSERT_TRUE(canonical.has_value());
        EXPECT_EQ(*canonical, "[0,\"" + pubkey + "\",5,1,[[\"t\"," + c.written + "],[\"\"]]," +
                                  c.written + "]");
    }
}

TEST(Event, InvalidUtf8IsRefusedNotThrown) {
    const auto keys = nostr::Keys::generate();
    // The byte 0xc3 opens a two-byte sequence, but 0x28 is an ordinary parenthesis and not a
    // continuation byte. The checks below put this text in the content, in a tag's second item and
    // in a tag's first item, since each place has to be examined.
    const std::string bad = "ok \xc3\x28";
    EXPECT_FALSE(nostr::canonical_json(keys.public_key_hex(), 1, 1, {}, bad).has_value());
    EXPECT_FALSE(nostr::event_id(keys.public_key_hex(), 1, 1, {{"t", bad}}, "x").has_value());
    EXPECT_FALSE(nostr::sign_event(keys, 1, 1, {}, bad).has_value());
    EXPECT_FALSE(nostr::sign_event(keys, 1, 1, {{bad}}, "x").has_value());
    // The writer itself never throws, even on an event built by hand.
    nostr::Event event;
    // The other fields keep their defaults and nothing is signed. The text returned is discarded,
    // because only the absence of an exception is required here.
    event.content = bad;
    EXPECT_NO_THROW((void)nostr::to_json(event));
}

TEST(Event, SignedEventKeepsTheGivenFields) {
    const auto keys = nostr::Keys::generate();
    // The trailing empty string in the second tag must survive, as dropping it would change the
    // tag and so the id.
    const nostr::Tags tags = {{"d", "x"}, {"p", std::string(64, 'b'), ""}};
    const auto event = nostr::sign_event(keys, 1783497600, 30023, tags, "body").value();
    EXPECT_EQ(event.created_at, 1783497600u);
    EXPECT_EQ(event.kind, 30023);
    EXPECT_EQ(event.tags, tags);
    EXPECT_EQ(event.pubkey, keys.public_key_hex());
    // A signature is 64 bytes, written as two hex digits each.
    EXPECT_EQ(event.sig.size(), 128u);
    const std::string wire = nostr::to_json(event);
    // The prefix is exactly seven characters, so id has to be the first member and no space may
    // follow the brace or the colon.
    EXPECT_EQ(wire.substr(0, 7), "{\"id\":\"");
    EXPECT_LT(wire.find("\"pubkey\""), wire.find("\"created_at\""));
    EXPECT_LT(wire.find("\"content\""), wire.find("\"sig\""));
    EXPECT_TRUE(nostr::verify_event(nostr::from_json(json::parse(wire)).value()).has_value());
}

TEST(Event, VerifyRefusesTamperedEvents) {
    const auto keys = nostr::Keys::generate();
    const auto good = nostr::sign_event(keys, 100, 1, {{"t", "a"}}, "text").value();
    // Has the same fields as good under another key, which yields a well-formed signature and
    // public key that belong to a different signer.
    const auto other =
        nostr::sign_event(nostr::Keys::generate(), 100, 1, {{"t", "a"}}, "text").value();
    // Each call copies good before changing it, so a case differs from the valid event in one
    // field only.
    auto changed = [&](auto change) {
        auto event = good;
        change(event);
        return event;
    };
    // The hash does not cover sig, so the two cases that replace it leave the id correct and only
    // the signature check can refuse them. The other cases break the match between the id and the
    // fields it is computed from.
    const nostr::Event cases[] = {
        changed([](nostr::Event& e) { e.content = "texT"; }),
        changed([](nostr::Event& e) { e.created_at = 101; }),
        changed([](nostr::Event& e) { e.tags[0][1] = "b"; }),
        changed([&](nostr::Event& e) { e.sig = other.sig; }),
        changed([&](nostr::Event& e) { e.pubkey = other.pubkey; }),
        changed([](nostr::Event& e) { e.id[0] = e.id[0] == '0' ? '1' : '0'; }),
        changed([](nostr::Event& e) { e.sig = std::string(128, 'f'); }),
        changed([](nostr::Event& e) { e.pubkey = std::string(64, 'f'); }),
        changed([](nostr::Event& e) { e.id = std::string(64, 'A'); }),
    };
    // Shows that the starting event is accepted, so the refusals below come from the changes.
    EXPECT_TRUE(nostr::verify_event(good).has_value());
    for (const auto& event : cases)
        EXPECT_FALSE(nostr::verify_event(event).has_value()) << nostr::to_json(event);
}

// Tags held as their JSON text sign, hash and write out as the same tags
// held as lists: the events nostr-tools signed keep their canonical text,
// id and wire form with any tail of their tags moved into text.
TEST(Event, TagTextIsTheSameTagsAsLists) {
    for (const auto& c : fixture()) {
        const auto event = nostr::from_json(c["event"]).value();
        // The upper bound is included: split 0 moves all tags into text and split size() moves
        // none. An event with three tags is therefore tried in four forms.
        for (std::size_t split = 0; split <= event.tags.size(); ++split) {
            auto moved = event;
            // Only a tail can be moved, because the text's tags follow the listed ones. Moving
            // tags from the front would reorder them and change the id.
            moved.tags.resize(split);
            for (std::size_t i = split; i < event.tags.size(); ++i)
                moved.tag_text.add(event.tags[i]);
            EXPECT_EQ(moved.tag_text.tags(),
                      nostr::Tags(event.tags.begin() + static_cast<std::ptrdiff_t>(split),
                                  event.tags.end()));
            const auto canonical = nostr::canonical_json(moved.pubkey, moved.created_at, moved.kind,
                                                         moved.tags, moved.tag_text, moved.content);
            EXPECT_EQ(canonical.value(), c["canonical"].get<std::string>()) << split;
            // The id and signature were copied from the original event, so this passes only if the
            // hash takes in the tags held as text.
            EXPECT_TRUE(nostr::verify_event(moved).has_value()) << split;
            EXPECT_EQ(nostr::to_json(moved), c["json"].get<std::string>()) << split;
            EXPECT_EQ(nostr::to_json_value(moved), nostr::to_json_value(event));
        }
    }
}

// Texts that need escaping, in tags of every shape, hashed as they are
// written: the id and the wire form of the text form are those of the
// list form, whose wire form comes from the JSON writer.
TEST(Event, TagTextEscapesAsTheJsonWriter) {
    const auto keys = nostr::Keys::generate();
    // The fifth text is made of the characters that delimit tags, so a reader that splits on them
    // without tracking quotes would go wrong. The last makes a single value of 70,000 bytes, and
    // 140,000 where it is doubled below.
    const std::string odd[] = {"a\nb\"c\\d\re\tf\bg\fh",
                               std::string("\x00\x01\x0b\x1f\x7f", 5),
                               "é 日本 😀 \u2028",
                               "",
                               "[\"],",
                               std::string(70'000, 'x')};
    // Starts with the two smallest shapes, a tag with no items and a tag with one empty string,
    // which must stay distinct as [] and [""].
    nostr::Tags tags = {{}, {""}};
    for (const auto& text : odd) tags.push_back({"t", text, text + text});
    nostr::TagText text;
    for (const auto& tag : tags) text.add(tag);
    EXPECT_EQ(text.tags(), tags);
    const auto signed_text =
        nostr::sign_event(keys, 7, 30030, {{"d", "x"}}, text, odd[0] + odd[5]).value();
    // Keeps the id and signature made from the text form. The tags are appended after the listed
    // "d" tag, in the order they were signed, and the text is cleared so that they do not count
    // twice.
    auto as_lists = signed_text;
    as_lists.tags.insert(as_lists.tags.end(), tags.begin(), tags.end());
    as_lists.tag_text = {};
    EXPECT_TRUE(nostr::verify_event(as_lists).has_value());
    EXPECT_EQ(nostr::to_json(signed_text), nostr::to_json(as_lists));
    // Hashes the list form's canonical text in one call, as a second route to the id that
    // sign_event computed from the tag text.
    const auto canonical =
        nostr::canonical_json(as_lists.pubkey, 7, 30030, as_lists.tags, as_lists.content);
    EXPECT_EQ(nostr::to_hex(nostr::sha256(canonical.value())), signed_text.id);

    // Invalid UTF-8 in the text is refused as in a list.
    nostr::TagText bad;
    bad.add(nostr::Tag{"t", "ok \xc3\x28"});
    // The content is valid, so the message must name the tag as the cause.
    EXPECT_EQ(nostr::sign_event(keys, 1, 1, {}, bad, "x").error().message,
              "event tag is not valid UTF-8");
}

TEST(Event, TagTextDropsTagsInPlace) {
    nostr::TagText text;
    const nostr::Tags tags = {{"p", "a"}, {"e", "b"}, {"p", "c", "\""}, {"t"}, {"p"}};
    for (const auto& tag : tags) text.add(tag);
    struct Case {
        std::string drop;
        nostr::Tags left;
    };
    // Dropping "p" removes the first, a middle and the last tag, so the two kept tags have to
    // close up across gaps. "none" matches no tag and must leave the text as it was.
    const Case cases[] = {
        {"p", {{"e", "b"}, {"t"}}},
        {"e", {{"p", "a"}, {"p", "c", "\""}, {"t"}, {"p"}}},
        {"none", tags},
    };
    for (const auto& c : cases) {
        // Works on a copy, since the next case needs the full set of tags again.
        auto kept = text;
        // Reading tag[0] needs a tag with at least one item, which holds for the tags above.
        kept.erase_if([&](const nostr::Tag& tag) { return tag[0] == c.drop; });
        EXPECT_EQ(kept.tags(), c.left) << c.drop;
        nostr::TagText written;
        for (const auto& tag : c.left) written.add(tag);
        // Beyond reading back the same tags, the result must equal a TagText built from the kept
        // tags alone, so erasing may leave no stray separator behind.
        EXPECT_EQ(kept, written) << c.drop;
    }
}

TEST(Event, FromJsonChecksShapes) {
    const auto keys = nostr::Keys::generate();
    const json good = json::parse(nostr::to_json(nostr::sign_event(keys, 1, 1, {}, "x").value()));
    ASSERT_TRUE(nostr::from_json(good).has_value());
    // Each value is wrong in type, length or range for its field: 127 digits is one short of a
    // signature, and 65536 is one past the largest 16-bit kind. Together the cases name all seven
    // members, so the loop also tries each one missing.
    const std::pair<const char*, json> cases[] = {
        {"id", "abc"},
        {"id", std::string(64, 'G')},
        {"pubkey", 5},
        {"sig", std::string(127, 'a')},
        {"created_at", -1},
        {"created_at", 1.5},
        {"created_at", "1"},
        {"kind", 65536},
        {"kind", -1},
        {"tags", json::array({"t"})},
        {"tags", json::array({json::array({1})})},
        {"tags", json::object()},
        {"content", nullptr},
    };
    for (const auto& [field, value] : cases) {
        // Starts from the valid event each time, so the replaced member is the only reason for a
        // refusal.
        json broken = good;
        broken[field] = value;
        EXPECT_FALSE(nostr::from_json(broken).has_value()) << field << " = " << value.dump();
        broken.erase(field);
        EXPECT_FALSE(nostr::from_json(broken).has_value()) << "missing " << field;
    }
    EXPECT_FALSE(nostr::from_json(json::array()).has_value());
}

}  // namespace
