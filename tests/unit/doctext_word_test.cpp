/*
 * Feeds small Word and OpenDocument text archives, built in memory, to `word::docx` and
 * `word::odt` and compares what comes back: text, error, truncation and unit count. The helpers
 * nest from the inside out: runs go into paragraphs, paragraphs into cells or a body, and a body
 * into an archive that the reader under test opens. The first tests pin the output format case by
 * case. The later ones run the readers under a heap limit, with the archives and expected texts
 * built beforehand so that only the reader's own memory counts. There an exceeded limit shows as
 * an empty optional, apart from an error the reader reports.
 */
#include <gtest/gtest.h>

#include <string>

#include "doctext/word.h"
#include "doctext_expect.h"
#include "doctext_heap_limit.h"
#include "doctext_zip_fixture.h"

namespace {

using doctext_fixture::make_zip;
using korvel::doctext::ExtractError;
using korvel::doctext::Limits;
namespace word = korvel::doctext::word;

// The defaults describe a successful read of one unit that is not cut. Rows are initialized by
// position, so a row that sets `error` must spell out `units` first, and one that sets `truncated`
// must also give `error` and `cap`.
struct Case {
    const char* name;
    std::string body;    // inside the document body
    std::string output;  // ignored when `error` is set
    // Counts the blocks written, with a whole table as one: a paragraph, a table of two written
    // rows and another paragraph give 3. Blank paragraphs add nothing.
    std::size_t units = 1;
    std::optional<ExtractError> error = std::nullopt;
    std::size_t cap = 200000;
    bool truncated = false;
};

// The body goes in as raw XML, so callers write their own references such as `&amp;`, and a broken
// body reaches the parser as it stands.
std::string docx_of(const std::string& body) {
    return make_zip({{"word/document.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                      "wordprocessingml/2006/main\"><w:body>" +
                          body + "</w:body></w:document>"}});
}

// The `true` stores the mimetype entry without compression, and it comes first, as the
// OpenDocument format asks.
std::string odt_of(const std::string& body) {
    return make_zip({{"mimetype", "application/vnd.oasis.opendocument.text", true},
                     {"content.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<office:document-content><office:body><office:text>" +
                          body + "</office:text></office:body></office:document-content>"}});
}

// `read` is a plain function pointer here, and default arguments do not carry over to a pointer.
// That is why the third argument is written out as `nullptr`, while direct calls to the readers
// leave it off.
template <typename Reader, typename Wrap>
void check_all(std::initializer_list<Case> cases, Reader read, Wrap wrap) {
    for (const Case& c : cases) {
        doctext_fixture::expect_extracted(
            read(wrap(c.body), Limits{}.with_max_output_chars(c.cap), nullptr),
            {c.output, c.error, c.truncated, c.units}, "word-xml", c.name);
    }
}

// Without a style the properties element is left out altogether. With one it comes before the
// runs, so a reader going forward knows the heading level before it meets the text.
std::string w_p(const std::string& inner, const std::string& style = "") {
    const std::string properties =
        style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return "<w:p>" + properties + inner + "</w:p>";
}
// The text is not escaped, and `xml:space` marks its outer blanks as significant, so trimming them
// is the reader's own doing.
std::string w_r(const std::string& text) {
    return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
// The name `w:tcPr` begins with `w:tc`, so each cell built here also checks that a tag is matched
// by its full name and not by its beginning.
std::string w_tc(const std::string& inner) {
    return "<w:tc><w:tcPr/>" + inner + "</w:tc>";
}

// Heading styles match without regard to case or an inner space, and `Heading10` comes out at
// level one. Two paragraphs in one cell join with nothing between them, a row of blank cells is
// dropped, and an empty line follows the table.
TEST(DoctextDocx, WritesParagraphsHeadingsAndTables) {
    // In the text box case the inner paragraph opens while "outer" is still being gathered. That
    // text is discarded, "inner" is written first, and the outer paragraph's end writes just
    // "after", giving two units. In the malformed case the finished "x" is not returned: a parse
    // error replaces the text.
    check_all(
        {
            {"headings by style",
             w_p(w_r("Two"), "Heading2") + w_p(w_r("Three"), "HeAdInG 3") +
                 w_p(w_r("Ten"), "Heading10") + w_p(w_r("Plain"), "Title"),
             "## Two\n### Three\n# Ten\nPlain\n", 4},
            {"blank paragraph not counted", w_p(w_r("   ")) + w_p(w_r("x")), "x\n"},
            {"runs join; tab and break add nothing",
             w_p(w_r("one") + "<w:r><w:tab/><w:br/></w:r>" + w_r("two")), "onetwo\n"},
            {"references", w_p(w_r("a &amp; b &#38; &lt;c&gt;")), "a & b & <c>\n"},
            {"deleted text and field codes left out",
             w_p(w_r("kept") + "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>" +
                 "<w:r><w:instrText>PAGE</w:instrText></w:r>"),
             "kept\n"},
            {"table",
             w_p(w_r("Before")) + "<w:tbl><w:tr>" + w_tc(w_p(w_r("h1"))) + w_tc(w_p(w_r("h2"))) +
                 "</w:tr><w:tr>" + w_tc(w_p(w_r("a")) + w_p(w_r("b"))) + w_tc(w_p("")) +
                 "</w:tr><w:tr>" + w_tc(w_p("")) + w_tc(w_p(w_r(" "))) + "</w:tr></w:tbl>" +
                 w_p(w_r("After")),
             "Before\n| h1 | h2 |\n| --- | --- |\n| ab |  |\n\nAfter\n", 3},
            {"empty table only", "<w:tbl><w:tr>" + w_tc(w_p("")) + "</w:tr></w:tbl>", "", 1,
             ExtractError::empty()},
            {"text box paragraph inside a paragraph",
             w_p(w_r("outer") + "<w:r><w:pict><w:txbxContent>" + w_p(w_r("inner")) +
                 "</w:txbxContent></w:pict></w:r>" + w_r("after")),
             "inner\nafter\n", 2},
            {"drawing text closes the text flag", w_p("<w:r><a:t>shape</a:t></w:r>" + w_r("x")),
             "x\n"},
            {"cut at the cap", w_p(w_r("abcdefghijklmnopqrstuvwxyz0123")), "abcdefghij", 1,
             std::nullopt, 10, true},
            {"malformed", w_p(w_r("x")) + "<w:p>", "", 1, ExtractError::parse_failed("office XML")},
        },
        word::docx, docx_of);
}

// Three failures stay distinct: an archive without the document part, a part that is not UTF-8,
// and bytes that are no archive. The message is checked as well as the value, so rewording it
// breaks this test.
TEST(DoctextDocx, NeedsItsDocumentPart) {
    const auto missing = word::docx(make_zip({{"word/other.xml", "<a/>"}}), Limits{});
    EXPECT_EQ(missing.error(), ExtractError::parse_failed("docx document.xml"));
    EXPECT_EQ(missing.error().message(), "document could not be parsed: docx document.xml");
    // In UTF-8 the byte E9 opens a three-byte sequence, but `<` follows it here, so the sequence
    // is invalid.
    const auto latin1 = word::docx(make_zip({{"word/document.xml", "<a>caf\xE9</a>"}}), Limits{});
    EXPECT_EQ(latin1.error(), ExtractError::invalid_utf8());
    EXPECT_EQ(word::docx("not a zip", Limits{}).error(), ExtractError::archive_invalid());
}

// A level of "-" leaves the attribute out. Other strings are written as they are, which lets the
// cases try levels that are no valid number.
std::string t_h(const std::string& level, const std::string& text) {
    return "<text:h" + (level == "-" ? "" : " text:outline-level=\"" + level + "\"") + ">" + text +
           "</text:h>";
}
std::string t_p(const std::string& text) {
    return "<text:p>" + text + "</text:p>";
}

// Unlike the docx reader, this one writes tracked deletions. A note inside a paragraph discards
// the text gathered before it, as a docx text box does.
TEST(DoctextOdt, WritesParagraphsHeadingsAndTables) {
    // Level 9 is held to six marks and level 0 gives a plain paragraph, while an absent level,
    // "word", "300" and "-1" all fall back to one mark. "+2" and "002" both read as 2. In the cell
    // case the newline between two paragraphs becomes the space in "a b". The self-closing cell
    // takes no column, so "x" lands under "h1" and the row is padded on the right.
    check_all(
        {
            {"outline levels",
             t_h("9", "nine") + t_h("0", "zero") + t_h("-", "none") + t_h("word", "w") +
                 t_h("300", "big") + t_h("-1", "neg") + t_h("+2", "plus") + t_h("002", "two"),
             "###### nine\nzero\n# none\n# w\n# big\n# neg\n## plus\n## two\n", 8},
            {"spaces and line breaks give a space, tabs nothing",
             t_p("one<text:line-break/>two<text:s text:c=\"3\"/>three<text:tab/>four"),
             "one two threefour\n"},
            {"references", t_p("a &amp; b &#38;"), "a & b &\n"},
            {"cells gather their paragraphs",
             "<table:table><table:table-row><table:table-cell>" + t_p("a") + t_p("b") +
                 "</table:table-cell><table:table-cell>" + t_p("a") + "\n" + t_p("b") +
                 "</table:table-cell></table:table-row></table:table>",
             "| ab | a b |\n| --- | --- |\n\n"},
            {"self-closing cell adds no cell",
             "<table:table><table:table-row><table:table-cell>" + t_p("h1") +
                 "</table:table-cell><table:table-cell>" + t_p("h2") +
                 "</table:table-cell></table:table-row><table:table-row><table:table-cell/>"
                 "<table:table-cell>" +
                 t_p("x") + "</table:table-cell></table:table-row></table:table>",
             "| h1 | h2 |\n| --- | --- |\n| x |  |\n\n"},
            {"tracked deletions are written",
             "<text:tracked-changes><text:changed-region><text:deletion>" + t_p("gone") +
                 "</text:deletion></text:changed-region></text:tracked-changes>" + t_p("kept"),
             "gone\nkept\n", 2},
            {"note body inside a paragraph",
             t_p("outer<text:note><text:note-body>" + t_p("note") +
                 "</text:note-body></text:note>after"),
             "note\nafter\n", 2},
            {"blank", t_p("  ") + "<table:table/>", "", 1, ExtractError::empty()},
            {"cut at the cap", t_p("abcdefghijklmnopqrstuvwxyz0123"), "abcdefghij", 1, std::nullopt,
             10, true},
            {"malformed", t_p("x") + "</text:p>", "", 1, ExtractError::parse_failed("odt XML")},
        },
        word::odt, odt_of);
    // The error names the absent content part, although the mimetype is wrong too.
    EXPECT_EQ(word::odt(make_zip({{"mimetype", "x"}}), Limits{}).error(),
              ExtractError::parse_failed("odt content.xml"));
}

// A part of many megabytes that yields a word or nothing, read at a raised
// cap: what the reader holds beyond the part is what it writes, never room
// set aside for text the part might have held.
TEST(DoctextWordBounds, HoldsThePartAndItsTextOnly) {
    constexpr std::size_t kPartBytes = 6 << 20;
    // The result passes `kPartBytes` by less than one paragraph. The argument must not be empty,
    // or the loop would never end.
    const auto filler = [](const std::string& empty_paragraph) {
        std::string text;
        text.reserve(kPartBytes);
        while (text.size() < kPartBytes) text += empty_paragraph;
        return text;
    };
    // Each run holds one space, so the parser delivers real text that trims to nothing and no
    // paragraph is written.
    const std::string docx_empty = filler("<w:p><w:r><w:t> </w:t></w:r></w:p>");
    const std::string odt_empty = filler(t_p(" "));
    // In the broken cases the word comes first and the stray end tag last, so the reader has gone
    // through megabytes with text already written when it must give up and return the error alone.
    const struct {
        const char* name;
        std::string document;
        bool docx;
        doctext_fixture::Expected expected;
    } cases[] = {
        {"docx, one word", docx_of(docx_empty + w_p(w_r("x"))), true, {"x\n"}},
        {"docx, blank", docx_of(docx_empty), true, {"", ExtractError::empty()}},
        {"docx, broken after a word",
         docx_of(w_p(w_r("x")) + docx_empty + "</w:p>"),
         true,
         {"", ExtractError::parse_failed("office XML")}},
        {"odt, one word", odt_of(odt_empty + t_p("x")), false, {"x\n"}},
        {"odt, blank", odt_of(odt_empty), false, {"", ExtractError::empty()}},
        {"odt, broken after a word",
         odt_of(t_p("x") + odt_empty + "</text:p>"),
         false,
         {"", ExtractError::parse_failed("odt XML")}},
    };
    // At four bytes a character this cap would need 8,000,000 bytes, more than the whole 7 MiB
    // allowed below, so a reader that reserved its output up front would fail.
    const Limits limits = Limits{}.with_max_output_chars(2000000);
    for (const auto& c : cases) {
        // Two layers: the outer optional is empty when memory ran out, and the inner value is the
        // reader's own result or error.
        std::optional<korvel::doctext::Extracted<korvel::doctext::ExtractedText>> got;
        try {
            // The limit lives inside the `try` block, so the comparison and its messages allocate
            // after it has ended.
            const doctext_fixture::HeapLimit limit(kPartBytes + (1 << 20));
            got = c.docx ? word::docx(c.document, limits) : word::odt(c.document, limits);
        } catch (const std::bad_alloc&) {
        }
        ASSERT_TRUE(got) << c.name << ": held more than the part and a megabyte";
        doctext_fixture::expect_extracted(*got, c.expected, "word-xml", c.name);
    }
}

// An entry's declared size is only a claim: no room is set aside for it
// before the data shows it, whether it declares far more than its data
// gives or far less. What the data gives is read as before.
TEST(DoctextWordBounds, SetsNoRoomAsideForADeclaredSize) {
    constexpr std::size_t kMiB = 1 << 20;
    // Takes the archive by value, so the patched size stays in the copy and `word_part` can be
    // reused. The cast fits the 32-bit size field of a zip entry.
    const auto declared = [](std::string archive, std::size_t size) {
        doctext_fixture::declare_size(archive, static_cast<std::uint32_t>(size));
        return archive;
    };
    const std::string word_part = docx_of(w_p(w_r("x")));
    // Stored data has no end mark of its own, so the declared size must agree with it: this entry
    // is refused as an invalid archive, while the deflated ones with the same claim are read.
    const std::string stored_part = make_zip({{"word/document.xml", "<w:p/>", true}});
    const std::string odt_part = make_zip({{"content.xml", t_p("x")}});
    std::string many_paragraphs;
    while (many_paragraphs.size() < 3 * kMiB) many_paragraphs += w_p(w_r(" "));
    // The word stands after 3 MiB of blank paragraphs, far beyond the 64 KiB declared. Finding "x"
    // proves that reading goes on past the declared size.
    const std::string large_part = docx_of(many_paragraphs + w_p(w_r("x")));
    const struct {
        const char* name;
        std::string document;
        bool docx;
        // One MiB is far below the 8 MiB declared, so reserving the claim would throw. The large
        // part gets 4 MiB, for the 3 MiB it really gives and some working room.
        std::size_t heap;  // what the reader may hold
        doctext_fixture::Expected expected;
    } cases[] = {
        {"deflated, declares the cap", declared(word_part, 8 * kMiB), true, kMiB, {"x\n"}},
        {"stored, declares the cap",
         declared(stored_part, 8 * kMiB),
         true,
         kMiB,
         {"", ExtractError::archive_invalid()}},
        {"odt, declares the cap", declared(odt_part, 8 * kMiB), false, kMiB, {"x\n"}},
        {"declares 64 KiB, gives 3 MiB", declared(large_part, 64 * 1024), true, 4 * kMiB, {"x\n"}},
    };
    for (const auto& c : cases) {
        std::optional<korvel::doctext::Extracted<korvel::doctext::ExtractedText>> got;
        try {
            const doctext_fixture::HeapLimit limit(c.heap);
            got = c.docx ? word::docx(c.document, Limits{}) : word::odt(c.document, Limits{});
        } catch (const std::bad_alloc&) {
        }
        ASSERT_TRUE(got) << c.name << ": set room aside for the declared size";
        doctext_fixture::expect_extracted(*got, c.expected, "word-xml", c.name);
    }
}

// A part of nested elements, a few bytes each, is read within its own size:
// nesting past what any document uses is malformed.
TEST(DoctextWordBounds, RefusesNestingPastAnyDocumentsDepth) {
    constexpr std::size_t kPartBytes = 6 << 20;
    // At five bytes a tag this makes about 1.26 million open elements. The spare megabyte is less
    // than one byte for each, so a reader that kept a record per open element would run out before
    // reaching the end.
    std::string nested;
    nested.reserve(kPartBytes);
    while (nested.size() < kPartBytes) nested += "<w:p>";
    std::string deep_odt;
    deep_odt.reserve(kPartBytes);
    while (deep_odt.size() < kPartBytes) deep_odt += "<text:p>";
    const struct {
        const char* name;
        std::string document;
        bool docx;
        ExtractError error;
    } cases[] = {
        {"docx", make_zip({{"word/document.xml", nested}}), true,
         ExtractError::parse_failed("office XML")},
        {"odt", make_zip({{"content.xml", deep_odt}}), false,
         ExtractError::parse_failed("odt XML")},
    };
    for (const auto& c : cases) {
        std::optional<korvel::doctext::Extracted<korvel::doctext::ExtractedText>> got;
        try {
            const doctext_fixture::HeapLimit limit(kPartBytes + (1 << 20));
            got = c.docx ? word::docx(c.document, Limits{}) : word::odt(c.document, Limits{});
        } catch (const std::bad_alloc&) {
        }
        ASSERT_TRUE(got) << c.name << ": held more than the part and a megabyte";
        // The error may be read only from a failed result, so success has to stop the test here.
        ASSERT_FALSE(*got) << c.name;
        EXPECT_EQ(got->error(), c.error) << c.name;
    }
}

// A part is read as it inflates: a few kilobytes of archive that inflate to
// megabytes of one paragraph, of paragraphs never written, or of one table
// cell hold what the output can show and no more, and the part's own faults
// past the output's cap (not UTF-8, corrupt) are still found.
TEST(DoctextWordBounds, ReadsThePartAsItInflates) {
    using doctext_fixture::InflatingParts;
    constexpr std::size_t kCap = InflatingParts::kCap;
    const auto repeat = InflatingParts::repeat;
    const std::string words = repeat("word ");
    const std::string empty_docx = repeat("<w:p/>");
    const std::string empty_odt = repeat("<text:p/>");
    // Used without its first two characters, this heading plus its newline fills `kCap` - 1
    // characters. One is left for the "### " of the next paragraph, so the cut falls after the
    // first mark.
    const std::string heading = std::string(kCap, 'y');
    const struct {
        const char* name;
        std::string document;
        bool docx;
        // Gives the opening text and the length, not the whole output: "x\n" has length 2, and a
        // cut text has length `kCap`. The paragraph left open shows that gathered text which is
        // later discarded does not count as truncation. The last docx and odt cases differ on
        // purpose: encoding is checked to the part's end, but markup after a full output is not
        // parsed, so the stray end tag goes unreported.
        doctext_fixture::Outline expected;
    } cases[] = {
        {"docx, empty paragraphs, then a word",
         docx_of(empty_docx + w_p(w_r("x"))),
         true,
         {"x\n", 2, false}},
        {"docx, one long paragraph", docx_of(w_p(w_r(words))), true, {"word word", kCap, true}},
        {"docx, a long paragraph left open by the next",
         docx_of("<w:p>" + w_r(words) + w_p(w_r("x")) + "</w:p>"),
         true,
         {"x\n", 2, false}},
        {"docx, a long cell",
         docx_of("<w:tbl><w:tr>" + w_tc(w_p(w_r(words))) + "</w:tr></w:tbl>"),
         true,
         {"| word word", kCap, true}},
        {"docx, a heading cut inside its marks",
         docx_of(w_p(w_r(heading.substr(2))) + w_p(w_r(words), "Heading3")),
         true,
         {"yyy", kCap, true}},
        {"docx, no UTF-8 past the cap",
         docx_of(w_p(w_r(words)) + "\xE9"),
         true,
         {"", 0, false, ExtractError::invalid_utf8()}},
        {"odt, empty paragraphs, then a word",
         odt_of(empty_odt + t_p("x")),
         false,
         {"x\n", 2, false}},
        {"odt, one long paragraph", odt_of(t_p(words)), false, {"word word", kCap, true}},
        {"odt, a long cell",
         odt_of("<table:table><table:table-row><table:table-cell>" + t_p(words) +
                "</table:table-cell></table:table-row></table:table>"),
         false,
         {"| word word", kCap, true}},
        // Markup is read only as far as the text goes.
        {"odt, broken past the cap",
         odt_of(t_p(words) + "</text:h>"),
         false,
         {"word word", kCap, true}},
    };
    for (const auto& c : cases) {
        std::optional<korvel::doctext::Extracted<korvel::doctext::ExtractedText>> got;
        try {
            const doctext_fixture::HeapLimit limit(InflatingParts::kHeap);
            const Limits limits = Limits{}.with_max_output_chars(kCap);
            got = c.docx ? word::docx(c.document, limits) : word::odt(c.document, limits);
        } catch (const std::bad_alloc&) {
        }
        ASSERT_TRUE(got) << c.name << ": held more than a megabyte and twice the cap";
        doctext_fixture::expect_outline(*got, c.expected, c.name);
    }
}

// At a cap past the part's text, a long paragraph or cell is held once,
// in the pieces it came in, beside the output that receives it: never
// copied from line to table, nor grown by doubling.
TEST(DoctextWordBounds, HoldsALongLineOnceAtARaisedCap) {
    constexpr std::size_t kTextBytes = 6 << 20;
    // Larger than the text of about 6.29 million characters, so nothing is cut and the whole line
    // has to be held.
    constexpr std::size_t kCap = 8000000;
    std::string words;
    words.reserve(kTextBytes);
    while (words.size() < kTextBytes) words += "word ";
    // Drops the final space, which the reader trims from the end of a paragraph or cell.
    const std::string line = words.substr(0, words.size() - 1);
    const struct {
        const char* name;
        std::string document;
        bool docx;
        std::string text;
    } cases[] = {
        {"docx paragraph", docx_of(w_p(w_r(words))), true, line + "\n"},
        {"docx cell", docx_of("<w:tbl><w:tr>" + w_tc(w_p(w_r(words))) + "</w:tr></w:tbl>"), true,
         "| " + line + " |\n| --- |\n\n"},
        {"odt paragraph", odt_of(t_p(words)), false, line + "\n"},
    };
    for (const auto& c : cases) {
        std::optional<korvel::doctext::Extracted<korvel::doctext::ExtractedText>> got;
        // The limit comes to 32,000,000 + 6,291,456 + 1,572,864 bytes. The last term is far
        // smaller than the line, so a second copy of it would not fit.
        try {
            // The output grows once to room for the cap at four bytes a
            // character, from a megabyte; the line takes its text.
            const doctext_fixture::HeapLimit limit(4 * kCap + kTextBytes + (3 << 19));
            const Limits limits = Limits{}.with_max_output_chars(kCap);
            got = c.docx ? word::docx(c.document, limits) : word::odt(c.document, limits);
        } catch (const std::bad_alloc&) {
        }
        ASSERT_TRUE(got) << c.name << ": held the line more than once";
        doctext_fixture::expect_extracted(*got, {c.text}, "word-xml", c.name);
    }
}

}  // namespace
