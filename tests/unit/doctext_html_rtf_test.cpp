/*
 * Feeds small HTML and RTF inputs to the two extractors and checks the text, error and truncation
 * mark each gives back. Most of the checks are tables of cases that `check_all` walks, reading
 * every input under that case's own output cap. One HTML test instead builds a page of 16 MiB and
 * reads it while a heap limit is alive, so that holding the page's text would fail the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "doctext/html.h"
#include "doctext/rtf.h"
#include "doctext_expect.h"
#include "doctext_heap_limit.h"

namespace {

using korvel::doctext::ExtractError;
using korvel::doctext::Limits;

struct Case {
    const char* input;
    std::string output;  // ignored when `error` is set
    std::optional<ExtractError> error = std::nullopt;
    // Filling the cap exactly is no truncation: "a b" gives the four characters "a b " at cap 4
    // and stays false, while "a b<p>" at the same cap still has a line break to write and is true.
    bool truncated = false;
    // Counted in characters, not bytes: a line break and "café" meet a cap of 5 with six bytes.
    std::size_t cap = 200000;
};

template <typename Reader>
void check_all(std::initializer_list<Case> cases, Reader read, std::string_view engine) {
    for (const Case& c : cases) {
        doctext_fixture::expect_extracted(read(c.input, Limits{}.with_max_output_chars(c.cap)),
                                          {c.output, c.error, c.truncated}, engine, c.input);
    }
}

TEST(DoctextHtml, KeepsTextBreaksLinesAndDropsTags) {
    // Entities are decoded once, so "&amp;lt;" ends as "&lt;" and not "<". The literal before "b"
    // is split because a hex escape would otherwise take the "b" as another digit.
    check_all(
        {
            {"<p>Hello <b>World</b></p>", "\nHello World \n"},
            {"a &amp; b &lt;tag&gt;", "a & b <tag> "},
            {"&amp;lt; &#38; &apos; &nbsp;x", "&lt; &#38; &apos; x "},
            {"1 < 2 and 3 > 2", "1 2 "},
            {"a<br/>b", "a b "},
            {"a<BR>b< br >c</P >d", "a \nb \nc \nd "},
            {"<P class=\"x\">t</p>", "\nt \n"},
            {"<h5>Note</h5><h4>H</h4>", "Note \nH \n"},
            // A "<" inside a tag starts the tag anew.
            {"<a <p>x", "\nx "},
            {"<script>var x = 1;</script>", "var x = 1; "},
            {"<!-- note --><div>in\n\t  side</div>", "\nin side \n"},
            {"a\xC2\xA0\xC2\xA0"
             "b",
             "a b "},
            {"<p>x</p><div>y", "\nx \n\ny "},
            {"<b><i></i></b>", "", ExtractError::empty()},
            {"&nbsp; <p>&nbsp;</p>", "", ExtractError::empty()},
            {"&nbsp;", "", ExtractError::empty()},
            {"caf\xE9", "", ExtractError::invalid_utf8()},
            {"<p>Hello world</p>", "\nHell", std::nullopt, true, 5},
            // Only the first 32 bytes of a tag are read.
            {"<span                               p>x", "x "},
        },
        korvel::doctext::html::extract, "html");
}

// Wherever the cap falls in a run of text, the output is the run's
// decoded, collapsed text cut there.
TEST(DoctextHtml, CutsARunWhereverTheCapFalls) {
    // An entity counts as the one character it decodes to: "x &amp;&lt; y" at cap 4 gives "x", a
    // space, "&" and "<".
    check_all(
        {
            {" \t a  b", "a ", std::nullopt, true, 2},
            {"a \n b<p>", "a b", std::nullopt, true, 3},
            {"a b<p>", "a b ", std::nullopt, true, 4},
            {"a b", "a b ", std::nullopt, false, 4},
            {"x &amp;&lt; y", "x &<", std::nullopt, true, 4},
            {"x&nbsp;&nbsp;y z", "x y", std::nullopt, true, 3},
            {"&quot;q&quot;", "\"q\" ", std::nullopt, false, 4},
            {"<p>caf\xC3\xA9s", "\ncaf\xC3\xA9", std::nullopt, true, 5},
            {"a<p></p>", "a \n", std::nullopt, true, 3},
        },
        korvel::doctext::html::extract, "html");
}

// A page that is one long run of text is read only as far as the output
// cap: neither the run nor a decoded copy of it is held.
TEST(DoctextHtml, ALongRunIsReadOnlyAsFarAsTheCap) {
    std::string page = "<html><body>";
    while (page.size() < (16 << 20)) page += "word &amp; \t word ";
    // Declared outside the `try` so that the result outlives the limit and is checked without it.
    std::optional<korvel::doctext::Extracted<korvel::doctext::ExtractedText>> read;
    try {
        // The page is already allocated here and does not count: the 4 MiB are for what the
        // reading adds.
        const doctext_fixture::HeapLimit limit(4 << 20);
        read = korvel::doctext::html::extract(page, Limits{});
    } catch (const std::bad_alloc&) {
        // Unwinding has ended the limit by now, so building the failure message may allocate
        // freely.
        FAIL() << "out of memory";
    }
    ASSERT_TRUE(*read);
    EXPECT_TRUE((*read)->truncated);
    EXPECT_TRUE((*read)->text.starts_with("word & word word & word "));
    // Bytes can be compared with a cap in characters because this page is all ASCII.
    EXPECT_EQ((*read)->text.size(), Limits{}.max_output_chars);
}

TEST(DoctextRtf, WritesTextAndSkipsMarkup) {
    check_all(
        {
            {"{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}{\\f1 "
             "Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
             "{\\stylesheet{\\s0 Normal;}}Hello\\par World}",
             "Hello\nWorld"},
            {"a{\\*\\generator Writer {nested} 1.0;}b", "ab"},
            {"{\\*\\x \\{ counted}}after", "after"},
            {"{\\*\\x \\\\}}after", "after"},
            {"caf\\'e9 \\'zzx \\'+e|", "caf\xC3\xA9 x \x0E|"},
            {"\\u233? \\u233\\'e9", "? \xC3\xA9"},
            {"a\\tab b \\b bold\\b0 \\line c\\row", "a\tb bold\nc\n"},
            {"\\{ \\} \\\\", "{ } \\"},
            {"{\\pict\\pngblip 89504e47}", "89504e47"},
            {"{\\info{\\title Report}}", "Report"},
            {"a\\cell b\\cell\\row", "ab\n"},
            {"two\nwords\r\n", "twowords"},
            {"{ \\fonttbl Arial;}", " Arial;"},
            {"\\~\\-x\\", "x"},
            {"{\\rtf1}", "", ExtractError::empty()},
            {"{\\rtf1 caf\xE9}", "", ExtractError::invalid_utf8()},
            {"\\'e", "\x0E"},
            {"abcdef", "abc", std::nullopt, true, 3},
        },
        korvel::doctext::rtf::extract, "rtf");
}

}  // namespace
