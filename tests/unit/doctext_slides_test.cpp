/*
 * Builds zip archives in memory, runs the pptx and odp slide readers over them, and compares the
 * text, slide count, truncation flag and error with expected values. The pptx tests assemble decks
 * from small XML builders, so a case differs from its neighbours by a part, a relationship target
 * or a limit. The larger tests put a heap limit around the reader call, turning excess memory use
 * into a failed assertion. One test calls the part-name and relationship helpers directly, without
 * an archive. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "doctext/slide_parts.h"
#include "doctext/slides.h"
#include "doctext_expect.h"
#include "doctext_heap_limit.h"
#include "doctext_zip_fixture.h"

namespace {

using doctext_fixture::make_zip;
using doctext_fixture::ZipEntry;
using korvel::doctext::ExtractError;
using korvel::doctext::Limits;
namespace slides = korvel::doctext::slides;

// Puts all runs into one paragraph, so a test that expects two output lines from two runs shows
// that the run, not the paragraph, makes the line. The text goes in unescaped: callers can pass
// references such as &amp; or a raw invalid byte, and must escape markup themselves.
std::string slide_xml(const std::vector<std::string>& runs) {
    std::string body;
    for (const std::string& run : runs)
        body += "<a:r><a:rPr lang=\"en\"/><a:t>" + run + "</a:t></a:r>";
    return "<?xml version=\"1.0\"?><p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p>" + body +
           "</a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Wraps a single unescaped run. Unlike the slide builder it writes no XML declaration, so the
// p:notes tag is the very first thing in the part.
std::string notes_xml(const std::string& text) {
    return "<p:notes><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + text +
           "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:notes>";
}

// The slide layout relationship comes first in the result, so a reader that took the first target
// instead of checking the type would follow the wrong one. `extra` lands between the layout and
// the notes relationship, which lets a caller push the notes far down the part. An empty
// `notes_target` leaves the notes relationship out altogether.
std::string rels_xml(const std::string& notes_target, const std::string& extra = "") {
    return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/"
           "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://"
           "schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout\" "
           "Target=\"../slideLayouts/slideLayout1.xml\"/>" +
           extra +
           (notes_target.empty()
                ? ""
                : "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
                  "officeDocument/2006/relationships/notesSlide\" Target=\"" +
                      notes_target + "\"/>") +
           "</Relationships>";
}

// Twelve slides whose notes sit on slides 3, 10 and 12 only, the notes parts
// numbered in their own order; the entries are stored out of order.
TEST(DoctextPptx, OrdersSlidesByNumberAndFindsNotesThroughRelationships) {
    std::vector<ZipEntry> entries = {
        {"[Content_Types].xml", "<Types/>"},
        {"ppt/presentation.xml", "<p:presentation/>"},
        {"ppt/notesSlides/notesSlide1.xml", notes_xml("note for three")},
        {"ppt/notesSlides/notesSlide2.xml", notes_xml("note for ten")},
        {"ppt/notesSlides/notesSlide3.xml", notes_xml("note for twelve")},
        {"ppt/notesSlides/_rels/notesSlide1.xml.rels", rels_xml("")},
    };
    // Slide number to notes part number. The two differ in each pair, so matching by number would
    // wrongly put "note for three" on slide 1 instead of slide 3.
    const std::map<int, int> notes_of = {{3, 1}, {10, 2}, {12, 3}};
    // Counting down stores slide 12 first. Neither archive order nor plain string order, where
    // slide10 precedes slide2, would produce the expected text.
    for (int n = 12; n >= 1; --n) {
        const std::string name = "slide" + std::to_string(n) + ".xml";
        entries.push_back({"ppt/slides/" + name, slide_xml({"Slide text " + std::to_string(n)})});
        const auto notes = notes_of.find(n);
        // Slides without notes still get a relationships part, holding just the layout, so the
        // presence of that part does not imply notes.
        entries.push_back(
            {"ppt/slides/_rels/" + name + ".rels",
             rels_xml(notes == notes_of.end()
                          ? ""
                          : "../notesSlides/notesSlide" + std::to_string(notes->second) + ".xml")});
    }
    const auto got = slides::pptx(make_zip(entries), Limits{});
    ASSERT_TRUE(got) << got.error().message();
    std::string expected;
    // Each section is a heading, its lines, the optional notes block and one blank line, including
    // after the last slide.
    for (int n = 1; n <= 12; ++n) {
        expected += "## Slide " + std::to_string(n) + "\n- Slide text " + std::to_string(n) + "\n";
        if (n == 3) expected += "Notes:\n- note for three\n";
        if (n == 10) expected += "Notes:\n- note for ten\n";
        if (n == 12) expected += "Notes:\n- note for twelve\n";
        expected += "\n";
    }
    EXPECT_EQ(got->text, expected);
    // Slides are counted, not parts: the three notes parts do not raise the number to 15.
    EXPECT_EQ(got->unit_count, 12u);
    EXPECT_FALSE(got->truncated);
    EXPECT_EQ(got->engine, "slides-xml");
}

// The defaults describe an uncut success, so a row names an error, a cap or truncation just where
// it differs. The members are filled by position, so a new one belongs at the end to keep existing
// rows valid.
struct DeckCase {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string output;  // ignored when `error` is set
    std::optional<ExtractError> error = std::nullopt;
    std::size_t cap = 200000;
    bool truncated = false;
};

TEST(DoctextPptx, WritesRunsAsLinesAndReportsFaults) {
    const std::string slide1 = "ppt/slides/slide1.xml";
    const std::string rels1 = "ppt/slides/_rels/slide1.xml.rels";
    const std::string notes1 = "ppt/notesSlides/notesSlide1.xml";
    // Surrounding spaces are trimmed, so " world" becomes "- world", and a run of blanks yields no
    // line while its slide keeps the heading. In the broken slide the closed run survives and the
    // unclosed one is dropped. The escaping target climbs three levels from ppt/slides, which is
    // two deep. The cap of 15 is spent as 11 characters of "## Slide 1" with its newline, then 4
    // of "- ab". An invalid byte in the notes fails the whole deck, even though the slide itself
    // is readable. The oversized slide is one byte above 8 MiB.
    const DeckCase cases[] = {
        {"two runs give two lines",
         {{slide1, slide_xml({"Hello", " world"})}},
         "## Slide 1\n- Hello\n- world\n\n"},
        {"no text is no fault",
         {{slide1, slide_xml({})}, {"ppt/slides/slide2.xml", slide_xml({" "})}},
         "## Slide 1\n\n## Slide 2\n\n"},
        {"blank notes give no notes line",
         {{slide1, slide_xml({"a"})},
          {rels1, rels_xml("../notesSlides/notesSlide1.xml")},
          {notes1, notes_xml("  ")}},
         "## Slide 1\n- a\n\n"},
        {"broken XML keeps the runs before it",
         {{slide1, "<p:sld><a:t>first</a:t><a:t>second</p:sld>"}},
         "## Slide 1\n- first\n\n"},
        {"references", {{slide1, slide_xml({"a &amp; b &#38;"})}}, "## Slide 1\n- a & b &\n\n"},
        {"absolute notes target",
         {{slide1, slide_xml({"a"})},
          {rels1, rels_xml("/ppt/notesSlides/notesSlide1.xml")},
          {notes1, notes_xml("n")}},
         "## Slide 1\n- a\nNotes:\n- n\n\n"},
        {"external and escaping targets are no notes",
         {{slide1, slide_xml({"a"})},
          {rels1,
           "<Relationships><Relationship Type=\"x/notesSlide\" TargetMode=\"External\" "
           "Target=\"../notesSlides/notesSlide1.xml\"/><Relationship "
           "Type=\"x/notesSlide\" Target=\"../../../notesSlide1.xml\"/></Relationships>"},
          {notes1, notes_xml("n")}},
         "## Slide 1\n- a\n\n"},
        {"notes on an unlinked part are not read",
         {{slide1, slide_xml({"a"})}, {notes1, notes_xml("orphan")}},
         "## Slide 1\n- a\n\n"},
        {"cut at the cap",
         {{slide1, slide_xml({"abc"})}, {"ppt/slides/slide2.xml", slide_xml({"x"})}},
         "## Slide 1\n- ab",
         std::nullopt,
         15,
         true},
        {"no slides",
         {{"ppt/presentation.xml", "<p/>"}, {"ppt/slides/_rels/slide1.xml.rels", ""}},
         "",
         ExtractError::parse_failed("pptx slides")},
        {"notes not UTF-8",
         {{slide1, slide_xml({"a"})},
          {rels1, rels_xml("../notesSlides/notesSlide1.xml")},
          {notes1, notes_xml("caf\xE9")}},
         "",
         ExtractError::invalid_utf8()},
        {"slide too large",
         {{slide1, std::string(8 * 1024 * 1024 + 1, ' ')}},
         "",
         ExtractError::too_large()},
    };
    for (const DeckCase& c : cases) {
        // The last expected field, the slide count, is left unset here because rows do not state
        // one; other tests cover it.
        doctext_fixture::expect_extracted(
            slides::pptx(make_zip(c.entries), Limits{}.with_max_output_chars(c.cap)),
            {c.output, c.error, c.truncated, std::nullopt}, "slides-xml", c.name);
    }
}

TEST(DoctextPptx, CountsEverySlideWhenCutShort) {
    std::vector<ZipEntry> entries;
    for (int n = 1; n <= 5; ++n)
        entries.push_back({"ppt/slides/slide" + std::to_string(n) + ".xml", slide_xml({"text"})});
    // The heading and its newline take 11 characters, leaving room for just the dash of the first
    // line. The count must still be 5, so slides that the text never reaches are included.
    const auto got = slides::pptx(make_zip(entries), Limits{}.with_max_output_chars(12));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "## Slide 1\n-");
    EXPECT_EQ(got->unit_count, 5u);
    EXPECT_TRUE(got->truncated);
}

// A part is walked once however many slides name it; parts that differ
// count against the document's budget (eight entries' worth) in all.
TEST(DoctextPptx, ReadsAPartOnceHoweverManySlidesNameIt) {
    Limits limits;
    // A padded notes part is about 3,500 bytes and fits under this limit alone. Twelve different
    // ones come to about 42,000, above the budget of 8 * 4000 = 32,000, while one shared part
    // stays well within it.
    limits.max_entry_bytes = 4000;
    const std::string padding = "<!--" + std::string(3400, '.') + "-->";
    // Inserting before the first "<p:" keeps the padding comment behind the XML declaration, which
    // must open the document if present. The comment adds bytes to read but no text to the output.
    // The lambda returns a new string, not a reference to its parameter.
    const auto padded = [&](std::string part) { return part.insert(part.find("<p:"), padding); };
    // Both variants name a notes part from each of the twelve slides and give the same notes text;
    // the flag decides whether that is one part or twelve.
    const auto deck = [&](bool shared_notes) {
        std::vector<ZipEntry> entries;
        if (shared_notes)
            entries.push_back({"ppt/notesSlides/notesSlide1.xml", padded(notes_xml("note"))});
        for (int n = 1; n <= 12; ++n) {
            const std::string name = "slide" + std::to_string(n) + ".xml";
            const std::string notes = "notesSlide" + std::to_string(shared_notes ? 1 : n) + ".xml";
            entries.push_back({"ppt/slides/" + name, slide_xml({"text"})});
            entries.push_back(
                {"ppt/slides/_rels/" + name + ".rels", rels_xml("../notesSlides/" + notes)});
            if (!shared_notes)
                entries.push_back({"ppt/notesSlides/" + notes, padded(notes_xml("note"))});
        }
        return make_zip(entries);
    };
    std::vector<std::string> aliases;
    for (int n = 2; n <= 12; ++n)
        aliases.push_back("ppt/slides/slide" + std::to_string(n) + ".xml");
    // The padded slide is stored once and listed under eleven more names. Reading it afresh for
    // each name would pass the 32,000 byte budget, so success here depends on reading it once. No
    // relationships are present, hence the expected text without notes.
    const std::string one_slide = doctext_fixture::alias_entry(
        make_zip({{"ppt/slides/slide1.xml", padded(slide_xml({"text"}))}}), "ppt/slides/slide1.xml",
        aliases);
    std::string with_notes;
    std::string without_notes;
    for (int n = 1; n <= 12; ++n) {
        with_notes += "## Slide " + std::to_string(n) + "\n- text\nNotes:\n- note\n\n";
        without_notes += "## Slide " + std::to_string(n) + "\n- text\n\n";
    }
    struct Case {
        const char* name;
        std::string archive;
        doctext_fixture::Expected expected;
    };
    const Case cases[] = {
        {"every slide names one notes part", deck(true), {with_notes, std::nullopt, false, 12}},
        {"one slide part under every slide name",
         one_slide,
         {without_notes, std::nullopt, false, 12}},
        {"every slide has notes of its own", deck(false), {"", ExtractError::too_large()}},
    };
    for (const Case& c : cases)
        doctext_fixture::expect_extracted(slides::pptx(c.archive, limits), c.expected, "slides-xml",
                                          c.name);
}

// Slides of many short paragraphs: what the deck holds beyond the part it
// reads is what the output can still show (twice over while the output
// grows), at the default cap and at one that shows every line.
TEST(DoctextPptx, HoldsOnlyTheLinesTheOutputShows) {
    // Each paragraph is 34 bytes of XML and gives the 4 byte line "- x". A part is therefore about
    // 5.1 MB, below the 8 MiB that the oversized slide case exceeds, and yields 600,000 bytes of
    // text.
    constexpr int kParagraphs = 150000;
    std::string paragraphs;
    for (int n = 0; n < kParagraphs; ++n) paragraphs += "<a:p><a:r><a:t>x</a:t></a:r></a:p>";
    const std::string slide = "<p:sld><p:txBody>" + paragraphs + "</p:txBody></p:sld>";
    const std::string deck = make_zip({
        {"ppt/slides/slide1.xml", slide},
        {"ppt/slides/_rels/slide1.xml.rels", rels_xml("../notesSlides/notesSlide1.xml")},
        {"ppt/notesSlides/notesSlide1.xml", "<p:notes>" + paragraphs + "</p:notes>"},
        {"ppt/slides/slide2.xml", slide_xml({"after"})},
    });
    std::string lines;
    for (int n = 0; n < kParagraphs; ++n) lines += "- x\n";
    const std::string whole =
        "## Slide 1\n" + lines + "Notes:\n" + lines + "\n## Slide 2\n- after\n\n";
    // The text is 1,200,039 bytes long, so the first cap cuts inside the slide's own lines and the
    // second fits exactly.
    for (const std::size_t cap : {std::size_t{200000}, whole.size()}) {
        // Declared outside the try block so the result outlives the heap limit. It stays empty
        // when an allocation fails, which the assertion below reports with the cap in use.
        std::optional<korvel::doctext::Extracted<korvel::doctext::ExtractedText>> got;
        try {
            // This allows about 8.5 MB: 5.1 for one inflated part, 2.4 for the text twice and 1 of
            // slack. Slide and notes inflated together would need 10.2 MB, so keeping both at once
            // fails.
            const doctext_fixture::HeapLimit limit(slide.size() + 2 * whole.size() + (1 << 20));
            got = slides::pptx(deck, Limits{}.with_max_output_chars(cap));
        } catch (const std::bad_alloc&) {
        }
        ASSERT_TRUE(got) << cap << ": held more than a part, the text and a megabyte";
        const bool cut = cap < whole.size();
        // With the larger cap, `substr` returns the whole text and `cut` is false. The count stays
        // 2 even when the cut falls before slide 2 begins.
        doctext_fixture::expect_extracted(*got, {whole.substr(0, cap), std::nullopt, cut, 2},
                                          "slides-xml", std::to_string(cap));
    }
}

// One stored slide and one notes part under twelve slide names, cut at every
// length: the slides written again are the first one's text, and the cut
// falls where it would in the whole text.
TEST(DoctextPptx, WritesARepeatedPartAgainUpToTheCap) {
    std::vector<std::string> aliases;
    // The second run has a bare ampersand followed by a space, which is expected to reach the
    // output unchanged.
    std::vector<ZipEntry> entries = {
        {"ppt/slides/slide1.xml", slide_xml({"a", "b & c"})},
        {"ppt/notesSlides/notesSlide1.xml", notes_xml("n")},
    };
    // Relationships are looked up by slide name, so each alias needs its own part even though the
    // slide behind the names is the same. The first name is the stored entry and so is not an
    // alias.
    for (int n = 1; n <= 12; ++n) {
        const std::string name = "slide" + std::to_string(n) + ".xml";
        if (n > 1) aliases.push_back("ppt/slides/" + name);
        entries.push_back(
            {"ppt/slides/_rels/" + name + ".rels", rels_xml("../notesSlides/notesSlide1.xml")});
    }
    const std::string deck =
        doctext_fixture::alias_entry(make_zip(entries), "ppt/slides/slide1.xml", aliases);
    std::string whole;
    for (int n = 1; n <= 12; ++n)
        whole += "## Slide " + std::to_string(n) + "\n- a\n- b & c\nNotes:\n- n\n\n";
    // The whole text is 423 characters: 35 for each of slides 1 to 9 and 36 for slides 10 to 12,
    // whose numbers have two digits. Going one past the end covers both an exact fit and a spare
    // character, neither of which counts as truncated.
    for (std::size_t cap = 1; cap <= whole.size() + 1; ++cap) {
        const bool cut = cap < whole.size();
        doctext_fixture::expect_extracted(slides::pptx(deck, Limits{}.with_max_output_chars(cap)),
                                          {whole.substr(0, cap), std::nullopt, cut, 12},
                                          "slides-xml", std::to_string(cap));
    }
}

// Each part is read as it inflates: slides, notes and relationships of a
// few kilobytes that inflate to megabytes hold what the output can show.
TEST(DoctextPptx, ReadsEachPartAsItInflates) {
    using doctext_fixture::InflatingParts;
    constexpr std::size_t kCap = InflatingParts::kCap;
    const auto repeat = InflatingParts::repeat;
    const std::string words = repeat("word ");
    const std::string empty_paragraphs = repeat("<a:p/>");
    std::string other_relationships;
    // The loop may overshoot the target size by part of one element, because it adds whole
    // relationships to keep the XML well formed.
    while (other_relationships.size() < InflatingParts::kPartBytes)
        other_relationships += "<Relationship Id=\"r\" Type=\"t/slideLayout\" Target=\"l.xml\"/>";
    const auto deck = [](const std::string& slide, const std::string& rels,
                         const std::string& notes) {
        return make_zip({{"ppt/slides/slide1.xml", slide},
                         {"ppt/slides/_rels/slide1.xml.rels", rels},
                         {"ppt/notesSlides/notesSlide1.xml", notes}});
    };
    const std::string notes_rels = rels_xml("../notesSlides/notesSlide1.xml");
    // Expected values give how the text begins, its length, the truncation flag and an optional
    // error, as a full comparison would need the long text again. The length 27 is 11 for the
    // heading, 4 for "- x", 7 for "Notes:", 4 for "- n" and 1 for the blank line, newlines
    // included. The invalid byte comes after all the words, so the reader must go on checking the
    // part after the output is full.
    const struct {
        const char* name;
        std::string document;
        doctext_fixture::Outline expected;
    } cases[] = {
        {"a long run",
         deck(slide_xml({words}), notes_rels, notes_xml("n")),
         {"## Slide 1\n- word", kCap, true}},
        {"empty paragraphs, then a run",
         deck("<p:sld>" + empty_paragraphs + "<a:p><a:r><a:t>x</a:t></a:r></a:p></p:sld>",
              notes_rels, notes_xml("n")),
         {"## Slide 1\n- x\nNotes:\n- n\n\n", 27, false}},
        {"long notes",
         deck(slide_xml({"x"}), notes_rels, notes_xml(words)),
         {"## Slide 1\n- x\nNotes:\n- word", kCap, true}},
        {"relationships before the notes",
         deck(slide_xml({"x"}), rels_xml("../notesSlides/notesSlide1.xml", other_relationships),
              notes_xml("n")),
         {"## Slide 1\n- x\nNotes:\n- n\n\n", 27, false}},
        {"no UTF-8 past the cap",
         deck(slide_xml({words + "\xE9"}), notes_rels, notes_xml("n")),
         {"", 0, false, ExtractError::invalid_utf8()}},
        {"odp, a long paragraph",
         make_zip({{"content.xml", "<office:presentation><draw:page><text:p>" + words +
                                       "</text:p></draw:page></office:presentation>"}}),
         {"## Slide 1\n- word", kCap, true}},
    };
    for (const auto& c : cases) {
        std::optional<korvel::doctext::Extracted<korvel::doctext::ExtractedText>> got;
        // The start of the case name selects the reader, so renaming a row can send its document
        // to the wrong one.
        const bool odp = std::string_view(c.name).starts_with("odp");
        try {
            // The limit lives just for the reader call. The large input strings are built before
            // it, and the checks, which allocate messages of their own, run after it ends.
            const doctext_fixture::HeapLimit limit(InflatingParts::kHeap);
            const Limits limits = Limits{}.with_max_output_chars(kCap);
            got = odp ? slides::odp(c.document, limits) : slides::pptx(c.document, limits);
        } catch (const std::bad_alloc&) {
        }
        ASSERT_TRUE(got) << c.name << ": held more than a megabyte and twice the cap";
        doctext_fixture::expect_outline(*got, c.expected, c.name);
    }
}

TEST(DoctextSlideParts, NumbersOrderSlidesAndRelationshipsNameNotes) {
    // The two spellings of slide 2 tie on number, and slide002 goes first although it was given
    // later, so input order does not decide. A name without a number is kept but sorts last. The
    // upper-case extension, the relationships part, the deeper path and the layout are all left
    // out.
    const std::vector<std::string> names = slides::slide_part_names({
        "ppt/slides/slide10.xml",
        "ppt/slides/slideX.xml",
        "ppt/slides/slide9.xml",
        "ppt/slides/_rels/slide1.xml.rels",
        "ppt/slides/slide2.xml",
        "ppt/slides/slide002.xml",
        "ppt/slides/slide3.XML",
        "ppt/slides/slide1../x.xml",
        "ppt/slideLayouts/slideLayout1.xml",
    });
    const std::vector<std::string> expected = {
        "ppt/slides/slide002.xml", "ppt/slides/slide2.xml", "ppt/slides/slide9.xml",
        "ppt/slides/slide10.xml",  "ppt/slides/slideX.xml",
    };
    EXPECT_EQ(names, expected);
    EXPECT_EQ(slides::relationships_name("ppt/slides/slide3.xml"),
              "ppt/slides/_rels/slide3.xml.rels");
    // Relative targets start from the slide's folder, ppt/slides, and a leading slash starts from
    // the archive root. In the second row the "." and the empty segment vanish, ".." drops
    // "slides", and the reference is decoded, giving ppt/notesSlides/n&1.xml. The last row climbs
    // above the root and so resolves to nothing.
    const std::pair<std::string, std::optional<std::string>> targets[] = {
        {"../notesSlides/notesSlide4.xml", "ppt/notesSlides/notesSlide4.xml"},
        {"./../notesSlides//n&amp;1.xml", "ppt/notesSlides/n&1.xml"},
        {"/ppt/notes.xml", "ppt/notes.xml"},
        {"../../../x.xml", std::nullopt},
    };
    for (const auto& [target, resolved] : targets)
        EXPECT_EQ(slides::notes_target("ppt/slides/slide1.xml", rels_xml(target)), resolved)
            << target;
    // The layout relationship is still present here, so this also checks that a target of another
    // type is not returned as notes.
    EXPECT_EQ(slides::notes_target("ppt/slides/slide1.xml", rels_xml("")), std::nullopt);
}

// The page count is expected in failing rows too, where it is 0.
struct OdpCase {
    const char* name;
    std::string presentation;  // inside office:presentation
    std::string output;
    std::size_t units = 0;
    std::optional<ExtractError> error = std::nullopt;
};

TEST(DoctextOdp, WritesOneSectionPerPage) {
    const auto odp_of = [](const std::string& body) {
        return make_zip({{"content.xml",
                          "<office:document-content><office:body><office:presentation>" + body +
                              "</office:presentation></office:body></office:document-content>"}});
    };
    // Page notes follow the page's own lines without the "Notes:" line that pptx output has. A
    // line break element adds nothing to the text, and a heading runs on into the paragraph after
    // it. The self-closing page gets neither a section nor a number, whereas an opened and closed
    // empty page gets both. Text outside a page does not count as content, so that row reports an
    // empty document. Mismatched tags fail the whole document, while the broken pptx slide above
    // keeps its earlier run.
    const OdpCase cases[] = {
        {"pages, breaks and notes",
         "<draw:page draw:name=\"one\"><draw:frame><draw:text-box><text:p>Hello<text:line-break/>"
         "world</text:p><text:p>a &amp; b</text:p></draw:text-box></draw:frame>"
         "<presentation:notes><draw:frame><draw:text-box><text:p>my note</text:p>"
         "</draw:text-box></draw:frame></presentation:notes></draw:page>"
         "<draw:page/>"
         "<draw:page><text:h>Head</text:h><text:p>line</text:p></draw:page>",
         "## Slide 1\n- Helloworld\n- a & b\n- my note\n\n## Slide 2\n- Headline\n\n", 2},
        {"an empty page", "<draw:page></draw:page>", "## Slide 1\n\n", 1},
        {"no page", "<text:p>loose</text:p>", "", 0, ExtractError::empty()},
        {"malformed", "<draw:page><text:p>x</draw:page>", "", 0,
         ExtractError::parse_failed("odp XML")},
    };
    for (const OdpCase& c : cases) {
        doctext_fixture::expect_extracted(slides::odp(odp_of(c.presentation), Limits{}),
                                          {c.output, c.error, false, c.units}, "slides-xml",
                                          c.name);
    }
    // An archive without content.xml gives a parse error with its own label, distinct from the one
    // for malformed XML inside that part.
    EXPECT_EQ(slides::odp(make_zip({{"meta.xml", "<a/>"}}), Limits{}).error(),
              ExtractError::parse_failed("odp content.xml"));
}

}  // namespace
