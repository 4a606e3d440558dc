/*
 * Checks the parts shared by the document readers: the limits, the output buffer that cuts text at
 * a cap, the error texts and the engine label of each format. The buffer cases carry most of the
 * weight, since a push both stores text and answers whether the caller may go on. The cap counts
 * characters, not bytes, so the cases use letters of two and four bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doctext/document_format.h"
#include "doctext/limits.h"
#include "doctext/output_buffer.h"
#include "doctext/result.h"

namespace {

using korvel::doctext::DocumentFormat;
using korvel::doctext::ExtractError;
using korvel::doctext::Limits;
using korvel::doctext::OutputBuffer;

TEST(DoctextLimits, DefaultsAndAZeroOutputCapBecomesOne) {
    const Limits limits;
    EXPECT_EQ(limits.max_output_chars, 200000u);
    EXPECT_EQ(limits.max_zip_entries, 512u);
    EXPECT_EQ(limits.max_entry_bytes, 8388608u);
    EXPECT_EQ(limits.max_rows, 2000u);
    EXPECT_EQ(limits.max_cells, 20000u);
    // A cap of zero is raised to 1, so a buffer made from these limits has room for at least one
    // character.
    EXPECT_EQ(limits.with_max_output_chars(0).max_output_chars, 1u);
    // The change is made on a copy: the original limits are const and the other fields are carried
    // over unchanged.
    const Limits changed = limits.with_max_output_chars(7);
    EXPECT_EQ(changed.max_output_chars, 7u);
    EXPECT_EQ(changed.max_entry_bytes, limits.max_entry_bytes);
}

TEST(DoctextOutputBuffer, CutsAtTheCharacterCapAndStaysTruncated) {
    struct Case {
        const char* name;
        std::size_t cap;
        std::vector<std::string> pushes;  // push_str each in turn
        // One expected return value for each push, in the same order; false means that the buffer
        // is truncated.
        std::vector<bool> answers;
        std::string text;
        bool truncated;
    };
    // Filling the buffer exactly is not a cut: "ab" and "c" under a cap of 3 both succeed. The
    // next push fails and marks the text as truncated, even if it is empty. A cut falls between
    // characters, so two of the three four-byte characters remain whole under a cap of 2.
    const Case cases[] = {
        // "h\u00e9llo world": the second character is two bytes; five
        // characters are six bytes.
        {"cut inside", 5, {"h\xC3\xA9llo world", "more"}, {false, false}, "h\xC3\xA9llo", true},
        {"fits exactly", 3, {"ab", "c"}, {true, true}, "abc", false},
        {"empty push at the cap", 3, {"abc", ""}, {true, false}, "abc", true},
        {"four-byte characters",
         2,
         {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
         {false},
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
         true},
        {"empty push under the cap", 3, {"", "ab"}, {true, true}, "ab", false},
    };
    for (const Case& c : cases) {
        OutputBuffer out(c.cap);
        for (std::size_t i = 0; i < c.pushes.size(); ++i)
            EXPECT_EQ(out.push_str(c.pushes[i]), c.answers[i]) << c.name << " push " << i;
        EXPECT_EQ(out.text(), c.text) << c.name;
        EXPECT_EQ(out.truncated(), c.truncated) << c.name;
    }
}

TEST(DoctextOutputBuffer, LineCutAtTheCapGetsNoNewline) {
    // The newline counts towards the cap: "hello" needs 6 characters as a line. With a cap of 5
    // the word fits but its newline doesn't, so the push reports a cut although no letter is lost.
    OutputBuffer fits(6);
    EXPECT_TRUE(fits.push_line("hello"));
    EXPECT_EQ(fits.text(), "hello\n");
    OutputBuffer cut(5);
    EXPECT_FALSE(cut.push_line("hello"));
    EXPECT_EQ(cut.text(), "hello");
    EXPECT_TRUE(cut.truncated());
    OutputBuffer marked(100);
    // Marking stops the buffer by itself, with all 100 characters still free, so that a reader can
    // end the output for reasons other than its length.
    marked.mark_truncated();
    EXPECT_FALSE(marked.push_str("x"));
    EXPECT_EQ(marked.text(), "");
}

TEST(DoctextOutputBuffer, KeepsAFastRunningCount) {
    // A hundred thousand small pushes: quadratic recounting would take
    // minutes under the sanitizers.
    OutputBuffer out(200000);
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(out.push_str("\xC3\xA9"));
    // Each push is one character of two bytes, so the count is half the size in bytes. Counting
    // bytes would give 200000 here.
    EXPECT_EQ(out.char_count(), 100000u);
    EXPECT_EQ(out.text().size(), 200000u);
}

TEST(DoctextErrors, DisplayTheirFixedTexts) {
    // The texts are fixed apart from requires_model and parse_failed, which put their argument
    // into the message.
    const std::pair<ExtractError, std::string> cases[] = {
        {ExtractError::unsupported_format(), "unsupported or unrecognized document format"},
        {ExtractError::requires_model("PDF"),
         "PDF cannot be extracted locally; a document model is required"},
        {ExtractError::empty(), "document is empty"},
        {ExtractError::too_large(), "document exceeds the extraction size limit"},
        {ExtractError::archive_invalid(), "document archive is malformed or exceeds zip limits"},
        {ExtractError::invalid_utf8(), "document contents are not valid UTF-8"},
        {ExtractError::parse_failed("office XML"), "document could not be parsed: office XML"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(DoctextFormats, CarryTheirEngineLabels) {
    // Several formats share a label because it names the engine that reads them, not the format:
    // Docx and Odt both give "word-xml".
    const std::pair<DocumentFormat, std::string_view> cases[] = {
        {DocumentFormat::Pdf, "pdf"},         {DocumentFormat::Docx, "word-xml"},
        {DocumentFormat::Doc, "legacy"},      {DocumentFormat::Odt, "word-xml"},
        {DocumentFormat::Pptx, "slides-xml"}, {DocumentFormat::Ppt, "legacy"},
        {DocumentFormat::Odp, "slides-xml"},  {DocumentFormat::Rtf, "rtf"},
        {DocumentFormat::Csv, "delimited"},   {DocumentFormat::Tsv, "delimited"},
        {DocumentFormat::PlainText, "text"},  {DocumentFormat::Markdown, "text"},
        {DocumentFormat::Html, "html"},
    };
    for (const auto& [format, label] : cases)
        EXPECT_EQ(korvel::doctext::engine_label(format), label);
    // Pins the numeric value of the enumerator, so adding or removing one before it without
    // explicit values makes this fail.
    EXPECT_EQ(static_cast<int>(DocumentFormat::Html), 15);
}

}  // namespace
