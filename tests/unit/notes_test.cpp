// The pure halves of the notes group: reading a kind-30023 event into a
// note, the coordinate and its naddr, slugs and addresses, the carry-over of
// an edit, the candidate listing, and the debug form messages quote with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/commands/notes/events.h"
#include "cli/commands/notes/lookup.h"
#include "cli/commands/notes/records.h"
#include "nostr/hex.h"
#include "nostr/nip19.h"
#include "sdk/checks.h"

namespace korvel::cli::notes {
namespace {

// The note of an event as the relay sends it.
std::expected<NoteSnapshot, CliError> snapshot_from_event(const nostr::Event& event) {
    // The function under test reads checked JSON and not an Event, so the event is written out
    // first. The notes:: qualifier selects that function; the bare name would find this helper.
    const std::string text = nostr::to_json(event);
    return notes::snapshot_from_event(*nostr::check_json(text));
}

// The id, key and signature are filler of the right length, not computed from the content. Tests
// that expect a note therefore rely on reading an event without verifying it. The created_at of 42
// comes back as "updated_at" in the JSON tests.
nostr::Event event_with(nostr::Tags tags, std::uint16_t kind = 30023) {
    nostr::Event event;
    event.id = std::string(64, 'a');
    event.pubkey = std::string(64, 'b');
    event.created_at = 42;
    event.kind = kind;
    event.tags = std::move(tags);
    event.content = "body";
    event.sig = std::string(128, 'c');
    return event;
}

// Covers repeated, empty and bare tags in one event. For `d`, `title` and `published_at` the later
// value replaces the earlier, while `t` tags add up; the tag with no elements at all is passed
// over.
TEST(NotesRecords, TagsAreReadAsTheLastOneWinsExceptTopics) {
    auto note = snapshot_from_event(event_with({{"d", "a"},
                                                {"d", "b"},
                                                {"title", "x"},
                                                {"title", "y"},
                                                {"t", "x"},
                                                {"t", ""},
                                                {"t", "x"},
                                                {"summary", ""},
                                                {},
                                                {"published_at", "5"},
                                                {"published_at", "+017"}}));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->slug, "b");
    EXPECT_EQ(note->title, "y");
    // The empty topic is dropped but the repeated one stays.
    EXPECT_EQ(note->tags, (std::vector<std::string>{"x", "x"}));
    // An empty summary is present and empty, which differs from having no summary tag.
    EXPECT_EQ(note->summary, std::optional<std::string>(""));
    // A leading plus sign and leading zeros are accepted, and the digits are read as decimal:
    // "+017" is 17.
    EXPECT_EQ(note->published_at, std::optional<std::uint64_t>(17));
}

TEST(NotesRecords, PublishedAtThatDoesNotParseIsAbsentAndTheLastTagDecides) {
    // A valid "5" comes before each bad value, so an absent result shows there is no falling back
    // to an earlier tag. 18446744073709551616 is 2^64, one past the largest value accepted below.
    for (const char* value : {"", "-1", "+", " 1", "1.5", "18446744073709551616", "x"}) {
        auto note = snapshot_from_event(
            event_with({{"d"}, {"published_at", "5"}, {"published_at", value}}));
        ASSERT_TRUE(note) << value;
        EXPECT_FALSE(note->published_at.has_value()) << value;
        // A `d` tag without a value gives an empty slug; the next test shows that having no `d`
        // tag at all is an error.
        EXPECT_EQ(note->slug, "");
    }
    auto max =
        snapshot_from_event(event_with({{"d", "a"}, {"published_at", "18446744073709551615"}}));
    EXPECT_EQ(max->published_at, std::optional<std::uint64_t>(18446744073709551615ull));
}

TEST(NotesRecords, WrongKindAndMissingSlugFail) {
    EXPECT_EQ(snapshot_from_event(event_with({{"d", "a"}}, 1)).error().message(),
              "expected kind:30023, got 1");
    EXPECT_EQ(snapshot_from_event(event_with({{"title", "a"}})).error().message(),
              "kind:30023 event is missing the required `d` tag");
}

TEST(NotesRecords, PrettyJsonHasEveryKeyInOrder) {
    auto note = snapshot_from_event(event_with({{"d", "kb"}}));
    // A missing title is written as an empty string, but a missing summary or published_at as
    // null, so readers find the same keys in each note. The text ends with a line feed.
    auto json = format_snapshot_json(*note);
    ASSERT_TRUE(json);
    auto naddr = coord_naddr(coord_for(*nostr::from_hex32(std::string(64, 'b')), "kb"));
    EXPECT_EQ(*json, "{\n  \"id\": \"" + std::string(64, 'a') + "\",\n  \"pubkey\": \"" +
                         std::string(64, 'b') + "\",\n  \"naddr\": \"" + *naddr +
                         "\",\n  \"coordinate\": \"30023:" + std::string(64, 'b') +
                         ":kb\",\n  \"slug\": \"kb\",\n  \"title\": \"\",\n  \"summary\": null,\n"
                         "  \"tags\": [],\n  \"published_at\": null,\n  \"updated_at\": 42,\n"
                         "  \"content\": \"body\"\n}\n");
}

// A note of a list is written straight from its event: it must read as the
// tree dump of the same note would, whatever its texts hold.
TEST(NotesRecords, ListMemberIsTheTreeDumpIndented) {
    // The first list leaves the optional fields out, to reach the null branches. The second fills
    // them with characters that JSON must escape and with UTF-8 that passes through as it is.
    const nostr::Tags tags[] = {
        {{"d", "kb"}},
        {{"d", "kb"},
         {"title", "tab\there \"q\" \\ \x01"},
         {"summary", "caf\xc3\xa9"},
         {"t", "one"},
         {"t", ""},
         {"t", "two"},
         {"published_at", "+7"}},
    };
    for (const auto& tag_list : tags) {
        nostr::Event event = event_with(tag_list);
        event.content = "line\nbreak \x7f \xe2\x82\xac \"q\" \\ \x1f";
        const std::string text = nostr::to_json(event);
        std::string member;
        nostr::JsonWriter out(nostr::drain_into_string, &member);
        ASSERT_TRUE(write_note_list_member(read_event_fields(*nostr::check_json(text)), out));
        // The writer may still hold text, so it is flushed before `member` is compared.
        out.flush();

        auto note = snapshot_from_event(event);
        auto address = coord_for(*nostr::from_hex32(note->pubkey), note->slug);
        // ordered_json keeps the order of insertion, where plain json would sort the keys by name.
        // These assignments must therefore follow the order in which the writer emits its fields.
        nlohmann::ordered_json tree;
        tree["id"] = note->id;
        tree["pubkey"] = note->pubkey;
        tree["naddr"] = *coord_naddr(address);
        tree["coordinate"] = coord_text(address);
        tree["slug"] = note->slug;
        tree["title"] = note->title;
        tree["summary"] = note->summary ? nlohmann::ordered_json(*note->summary) : nullptr;
        tree["tags"] = note->tags;
        tree["published_at"] =
            note->published_at ? nlohmann::ordered_json(*note->published_at) : nullptr;
        tree["updated_at"] = note->created_at;
        tree["content"] = note->content;
        // Builds the text as it stands inside a list: two spaces in front and two after each line
        // feed. Line feeds within the content are escaped by dump, so this indents the layout and
        // leaves the values alone. Unlike the single note below, a member has no line feed at its
        // end.
        std::string expected = "  ";
        for (char c : tree.dump(2)) {
            expected += c;
            if (c == '\n') expected += "  ";
        }
        EXPECT_EQ(member, expected);
        EXPECT_EQ(*format_snapshot_json(*note), tree.dump(2) + "\n");
    }
}

TEST(NotesAddresses, NaddrHoldsIdentifierAuthorAndKindOnly) {
    auto key = *nostr::from_hex32(std::string(64, 'b'));
    auto naddr = coord_naddr(coord_for(key, "slug"));
    ASSERT_TRUE(naddr);
    auto decoded = nostr::decode_naddr(*naddr);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->identifier, "slug");
    EXPECT_EQ(decoded->kind, 30023u);
    EXPECT_TRUE(decoded->relays.empty());
    auto back = parse_naddr(*naddr);
    ASSERT_TRUE(back);
    EXPECT_EQ(coord_text(*back), "30023:" + std::string(64, 'b') + ":slug");
    // A record's length is one byte in an naddr, so 256 bytes cannot be encoded and the failure
    // has to reach the caller.
    EXPECT_FALSE(coord_naddr(coord_for(key, std::string(256, 'a'))).has_value());
}

TEST(NotesAddresses, SlugRules) {
    struct Case {
        std::string slug;
        std::string error;  // empty: accepted
    };
    // 80 characters is the last accepted length. Messages show a whole character and not a byte:
    // the two bytes of an accented letter appear together, while the invisible U+200B is spelled
    // out as an escape so that the reader can see it.
    const Case cases[] = {
        {"a", ""},
        {"0", ""},
        {".", ""},
        {"-", ""},
        {"_", ""},
        {std::string(80, 'z'), ""},
        {std::string(81, 'z'), "slug too long (81 > 80 chars)"},
        {"", "slug cannot be empty"},
        {"Hello", "slug contains invalid character 'H'; allowed: a-z 0-9 - _ ."},
        {"it's", "slug contains invalid character '\\''; allowed: a-z 0-9 - _ ."},
        {"a\\", "slug contains invalid character '\\\\'; allowed: a-z 0-9 - _ ."},
        {"a\r", "slug contains invalid character '\\r'; allowed: a-z 0-9 - _ ."},
        {"\xc3\xa9", "slug contains invalid character '\xc3\xa9'; allowed: a-z 0-9 - _ ."},
        {"a\xe2\x80\x8b", "slug contains invalid character '\\u{200b}'; allowed: a-z 0-9 - _ ."},
    };
    for (const auto& c : cases) {
        auto slug = parse_slug(c.slug);
        if (c.error.empty()) {
            EXPECT_TRUE(slug.has_value()) << c.slug;
        } else {
            ASSERT_FALSE(slug.has_value()) << c.slug;
            EXPECT_EQ(slug.error().message(), c.error);
        }
    }
}

TEST(NotesEdits, FirstPublishNeedsATitleAndEditsCarryOver) {
    // An unset optional means "keep what the previous note had". With no previous note there is no
    // title to keep, hence the error.
    NoteEdit edit{"kb", std::nullopt, std::nullopt, std::nullopt, "x", 100};
    EXPECT_EQ(build_set_event(std::nullopt, edit).error().message(),
              "--title is required on first publish (NIP-23)");

    NoteSnapshot previous;
    previous.title = "T";
    previous.summary = "S";
    previous.tags = {"b", "a"};
    previous.published_at = 7;
    auto carried = build_set_event(previous, edit);
    ASSERT_TRUE(carried);
    // The topics keep their order, b before a, and published_at stays 7 although the edit is made
    // at 100: only created_at moves.
    EXPECT_EQ(carried->tags, (nostr::Tags{{"d", "kb"},
                                          {"title", "T"},
                                          {"summary", "S"},
                                          {"t", "b"},
                                          {"t", "a"},
                                          {"published_at", "7"}}));
    EXPECT_EQ(carried->created_at, std::optional<std::uint64_t>(100));

    previous.summary.reset();
    previous.published_at.reset();
    // An empty value is a change, not a gap: the title becomes empty and the empty list removes
    // both topics. With no earlier published_at to carry over, the edit's own time, 100, is used.
    NoteEdit cleared{"kb", "", std::nullopt, std::vector<std::string>{}, "x", 100};
    EXPECT_EQ(build_set_event(previous, cleared)->tags,
              (nostr::Tags{{"d", "kb"}, {"title", ""}, {"published_at", "100"}}));
}

TEST(NotesLookup, ProfileNamesMatchOnFoldedAsciiOnly) {
    struct Case {
        std::string content;
        bool matches;
    };
    // `name` is no fallback once `display_name` is there, even empty or null. The name must match
    // whole, so a leading space counts. Space around the JSON object is fine, but other text after
    // it makes the profile unreadable and so no match.
    const Case cases[] = {
        {R"({"display_name":"ALICE"})", true},
        {R"({"name":"Alice"})", true},
        {R"({"display_name":"","name":"alice"})", false},
        {R"({"display_name":null,"name":"alice"})", false},
        {R"({"display_name":" alice"})", false},
        {R"( {"display_name":"alice"} )", true},
        {R"({"display_name":"alice"} x)", false},
        {"not json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(profile_name_matches(c.content, "alice"), c.matches) << c.content;
    // A display name that is not a string is treated as an empty one, so it matches the empty
    // name.
    EXPECT_TRUE(profile_name_matches(R"({"display_name":5})", ""));
    // The two sides are the upper and lower case of one accented letter; folding stops at ASCII,
    // so they stay different.
    EXPECT_FALSE(profile_name_matches(R"({"display_name":"\u00c9"})", "\xc3\xa9"));
}

TEST(NotesLookup, NewestFirstKeepsTheRelaysOrderOnTiesAndListsCandidates) {
    std::vector<NoteSnapshot> notes(3);
    notes[0].created_at = 5;
    notes[0].pubkey = "a";
    notes[1].created_at = 9;
    notes[1].pubkey = "b";
    notes[1].title = "B";
    notes[2].created_at = 9;
    notes[2].pubkey = "c";
    sort_snapshots_newest_first(notes);
    // Notes b and c share the time 9 and keep their given order, so the sort has to be stable. An
    // empty title is listed as "(untitled)".
    EXPECT_EQ(format_note_candidates(notes), "  b 9 B\n  c 9 (untitled)\n  a 5 (untitled)\n");
    EXPECT_EQ(format_note_candidates({}), "");
}

TEST(NotesLookup, GetArgumentCombinations) {
    // Returns the error text, or an empty string when the combination is allowed. All four
    // parameters are bool, so the compiler cannot catch two of them swapped.
    auto message = [](bool naddr, bool name, bool author, bool latest) {
        auto result = validate_get_args(naddr, name, author, latest);
        return result ? std::string() : result.error().message();
    };
    EXPECT_EQ(message(false, false, false, false), "exactly one of --naddr or --name is required");
    EXPECT_EQ(message(true, true, false, false), "exactly one of --naddr or --name is required");
    // Both --author and --latest are wrong here; the author is the one reported, so it is checked
    // first.
    EXPECT_EQ(message(true, false, true, true),
              "--author only applies with --name; --naddr already identifies the author");
    EXPECT_EQ(message(true, false, false, true),
              "--latest only applies with --name; --naddr already identifies one note");
    EXPECT_EQ(message(false, true, true, true), "--latest and --author are mutually exclusive");
    EXPECT_EQ(message(false, true, true, false), "");
}

TEST(QuotedForm, QuotesAndEscapesAsMessagesShowThem) {
    // Characters a reader could not see or tell apart are written as escapes: the no-break space,
    // a combining accent, a line separator. Emoji and CJK text stay as they are, and a byte that
    // is not UTF-8 is shown as \xff. The case with a NUL gives its length, since the string would
    // otherwise end before it.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\t\n\r\0", 4), "\"\\t\\n\\r\\0\""},
        {"it's", "\"it's\""},
        {"\x7f\xc2\xa0 x", "\"\\u{7f}\\u{a0} x\""},
        {"e\xcc\x81", "\"e\\u{301}\""},
        {"\xe2\x80\xa8\xef\xbb\xbf", "\"\\u{2028}\\u{feff}\""},
        {"\xf0\x9f\x98\x80 \xe6\x97\xa5", "\"\xf0\x9f\x98\x80 \xe6\x97\xa5\""},
        {"\xff", "\"\\xff\""},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(sdk::quoted(text), quoted);
    // Each form escapes its own delimiter and leaves the other quote alone.
    EXPECT_EQ(sdk::quoted_char(U'\''), "'\\''");
    EXPECT_EQ(sdk::quoted_char(U'"'), "'\"'");
    // The escape takes as many hex digits as the value needs, five here and six for the highest
    // code point.
    EXPECT_EQ(sdk::quoted_char(U'\U000E0001'), "'\\u{e0001}'");
    EXPECT_EQ(sdk::quoted_char(U'\U0010FFFF'), "'\\u{10ffff}'");
}

}  // namespace
}  // namespace korvel::cli::notes
