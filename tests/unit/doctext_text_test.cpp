#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "doctext/pending_line.h"
#include "doctext/text.h"
#include "doctext/text_blocks.h"
#include "doctext/xml_text.h"
#include "doctext_expect.h"
#include "sdk/checks_unicode.h"

namespace {

using korvel::doctext::DocumentFormat;
using korvel::doctext::ExtractError;
using korvel::doctext::Limits;
namespace text = korvel::doctext::text;

struct Case {
    const char* name;
    std::string input;
    std::string output;  // empty when `error` is set
    std::optional<ExtractError> error = std::nullopt;
    bool truncated = false;
    std::size_t cap = 200000;
};

void check(const Case& c, const korvel::doctext::Extracted<korvel::doctext::ExtractedText>& got,
           std::string_view engine) {
    doctext_fixture::expect_extracted(got, {c.output, c.error, c.truncated}, engine, c.name);
}

TEST(DoctextPlainText, PassesTextThroughTrimmedAndCapped) {
    const Case cases[] = {
        {"trimmed", "  Hello\n\n", "Hello"},
        {"inner text kept", "\t# Title\n\n  body  \n", "# Title\n\n  body"},
        {"Unicode spaces trimmed", "\xE2\x80\x83x\xC2\xA0", "x"},
        {"blank", "  \n \n", "", ExtractError::empty()},
        {"nothing", "", "", ExtractError::empty()},
        {"capped", "Hello", "Hel", std::nullopt, true, 3},
        {"not UTF-8", "caf\xE9", "", ExtractError::invalid_utf8()},
    };
    for (const Case& c : cases)
        check(c,
              text::plain(c.input, DocumentFormat::Markdown, Limits{}.with_max_output_chars(c.cap)),
              "text");
}

TEST(DoctextDelimitedText, WritesOneMarkdownTable) {
    const Case cases[] = {
        {"header and body", "name, qty\r\napple,3\n",
         "| name | qty |\n| --- | --- |\n| apple | 3 |\n"},
        {"empty column dropped", "a,,c\nd,,f", "| a | c |\n| --- | --- |\n| d | f |\n"},
        {"short row padded", "a,b,c\nd", "| a | b | c |\n| --- | --- | --- |\n| d |  |  |\n"},
        {"empty row dropped before the header", ",,\nx,y", "| x | y |\n| --- | --- |\n"},
        {"bar escaped, quotes split", "a|b,\"1,5\"",
         "| a\\|b | \"1 | 5\" |\n| --- | --- | --- |\n"},
        {"blank lines only", " , \n\n", "", ExtractError::empty()},
        {"not UTF-8", "a,\xFF", "", ExtractError::invalid_utf8()},
        {"capped inside the header", "alpha,beta\n1,2\n", "| alpha | b", std::nullopt, true, 11},
    };
    for (const Case& c : cases)
        check(c, text::delimited(c.input, ',', Limits{}.with_max_output_chars(c.cap)), "delimited");
    check({"tab", "a\tb\n1\t2\n", "| a | b |\n| --- | --- |\n| 1 | 2 |\n"},
          text::delimited("a\tb\n1\t2\n", '\t', Limits{}), "delimited");
}

TEST(DoctextDelimitedText, KeepsSixtyFourCellsALine) {
    std::string line;
    for (int i = 1; i <= 70; ++i) line += (i > 1 ? "," : "") + std::to_string(i);
    auto got = text::delimited(line, ',', Limits{});
    ASSERT_TRUE(got);
    const std::string header = got->text.substr(0, got->text.find('\n'));
    EXPECT_TRUE(header.ends_with("| 63 | 64 |")) << header;
}

TEST(DoctextDelimitedText, SaysTruncatedOnlyWhenLinesFollowTheCap) {
    const auto lines = [](int count, std::string_view ending) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "r" + std::to_string(i) + ",v\n";
        text.pop_back();
        return text + std::string(ending);
    };
    struct Count {
        int lines;
        std::string_view ending;
        bool truncated;
    };
    const Count counts[] = {
        {2000, "", false},
        // The empty piece after the last newline is no line.
        {2000, "\n", false},
        {2000, "\n\n", true},
        {2001, "", true},
        {2500, "\n", true},
    };
    for (const Count& c : counts) {
        auto got = text::delimited(lines(c.lines, c.ending), ',', Limits{});
        ASSERT_TRUE(got);
        // The header, the separator and 1999 data rows.
        EXPECT_EQ(std::count(got->text.begin(), got->text.end(), '\n'), 2001) << c.lines;
        EXPECT_EQ(got->truncated, c.truncated) << c.lines << " lines";
    }
}

TEST(DoctextMarkdownTable, WritesNothingWithoutAColumnOfText) {
    const std::pair<text::Table, std::string> cases[] = {
        {{}, ""},
        {{{}, {}}, ""},
        {{{" ", ""}, {"", "\t"}}, ""},
        {{{"", "h"}, {"x", ""}}, "|  | h |\n| --- | --- |\n| x |  |\n"},
        {{{"line\nfeed", "cr\r"}}, "| line feed | cr\r |\n| --- | --- |\n"},
    };
    for (const auto& [table, expected] : cases) {
        korvel::doctext::OutputBuffer out(1000);
        text::write_markdown_table(out, table);
        EXPECT_EQ(out.text(), expected);
    }
    korvel::doctext::OutputBuffer out(1000);
    text::push_table_row(out, {});
    EXPECT_EQ(out.text(), "|\n");
}

// Adds `text` as the reader does: gathered at the end of the table's store.
void add_cell(text::GatheredTable& table, std::string_view text, std::size_t room) {
    korvel::doctext::PendingLine line(table.store());
    line.append(text, SIZE_MAX);
    table.add_cell(line, room);
}

// A gathered table keeps only cells with text, and only the rows the output
// can show, yet must write what the full rows would: the same columns,
// padding, header and cut, whatever the shape.
TEST(DoctextMarkdownTable, AGatheredTableWritesWhatItsFullRowsWould) {
    std::mt19937 random(7);
    // Long texts, in one-byte and in three-byte characters, fill a small
    // output by themselves: what follows them is never written, and is
    // not kept.
    std::string euros;
    for (int i = 0; i < 60; ++i) euros += "\xE2\x82\xAC";
    const std::string texts[] = {
        "", "", "", "a", "b|c", "line\nfeed", "caf\xC3\xA9", std::string(300, 'w'), euros};
    for (int round = 0; round < 300; ++round) {
        text::Table full;
        text::GatheredTable gathered;
        // Up to 12 rows: past what a small output can show, so rows that are
        // only counted are covered too.
        const std::size_t cap = 5 + random() % 60;
        const int rows = static_cast<int>(random() % 13);
        for (int r = 0; r < rows; ++r) {
            text::Row row;
            const int width = static_cast<int>(random() % 7);
            for (int c = 0; c < width; ++c) {
                row.push_back(texts[random() % std::size(texts)]);
                add_cell(gathered, row.back(), cap);
            }
            if (std::any_of(row.begin(), row.end(), [](const auto& t) { return !t.empty(); }))
                full.push_back(row);
            gathered.close_row(cap);
        }
        korvel::doctext::OutputBuffer want(cap), got(cap);
        text::write_markdown_table(want, full);
        text::write_markdown_table(got, gathered);
        EXPECT_EQ(got.text(), want.text()) << "round " << round;
        EXPECT_EQ(got.truncated(), want.truncated()) << "round " << round;
        EXPECT_EQ(gathered.has_rows(), !full.empty());
    }
}

TEST(DoctextMarkdownTable, AGatheredTableDropsRowsApartFromTheOpenOne) {
    text::GatheredTable table;
    // A line still being gathered when rows are dropped keeps its text.
    korvel::doctext::PendingLine line(table.store());
    add_cell(table, "old", 1000);
    table.close_row(1000);
    add_cell(table, "", 1000);
    add_cell(table, "open", 1000);
    line.append("  gathered", SIZE_MAX);
    table.clear_rows();  // the kept row goes, the open row's cells stay
    table.add_cell(line, 1000);
    add_cell(table, "more", 1000);
    table.close_row(1000);
    add_cell(table, "dropped", 1000);
    line.append("kept ", SIZE_MAX);
    table.clear_row();
    table.add_cell(line, 1000);
    add_cell(table, "last", 1000);
    table.close_row(1000);
    korvel::doctext::OutputBuffer out(1000);
    text::write_markdown_table(out, table);
    EXPECT_EQ(out.text(),
              "|  | open | gathered | more |\n| --- | --- | --- | --- |\n| kept | last |  |  |\n");
}

// A line held only as far as the output could show it is written as the
// whole line would be: the same text, the same cut, whatever white space
// stands around or inside it and wherever the limit falls.
TEST(DoctextPendingLine, WritesWhatTheWholeLineWould) {
    std::mt19937 random(11);
    const std::string pieces[] = {
        "",
        " ",
        "\t\n",
        "\xE3\x80\x80",  // an ideographic space
        "a",
        "b c",
        "caf\xC3\xA9",
        "&amp;",
        "&lt;x&gt;",
        std::string(40, ' '),
        std::string(25, 'z'),
        // Past a block of the store: lines then span blocks.
        std::string(40000, 'y') + "\xE3\x80\x80",
    };
    for (int round = 0; round < 3000; ++round) {
        const std::size_t room = random() % 4 == 0 ? 65000 + random() % 80000 : random() % 40;
        korvel::doctext::PendingLine line;
        std::string whole;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            const std::string& piece = pieces[random() % std::size(pieces)];
            if (random() % 2 == 0) {
                line.append_xml(piece, korvel::doctext::line_limit(room));
                whole += korvel::doctext::xml_text(piece);
            } else {
                line.append(piece, korvel::doctext::line_limit(room));
                whole += piece;
            }
        }
        korvel::doctext::OutputBuffer want(room), got(room);
        want.push_line(korvel::sdk::unicode::trim(whole));
        EXPECT_EQ(line.blank(), korvel::sdk::unicode::trim(whole).empty()) << "round " << round;
        EXPECT_LE(line.trimmed_size(), 4 * (room + 1)) << "round " << round;
        if (line.flush_to(got)) got.push_str("\n");
        EXPECT_EQ(got.text(), want.text()) << "round " << round;
        EXPECT_EQ(got.truncated(), want.truncated()) << "round " << round;
        EXPECT_TRUE(line.blank()) << "round " << round;
    }
}

// Blocks hold what a string would, through appends, cuts, erasures and
// tails handed over that fall anywhere, inside a block or across several.
TEST(DoctextTextBlocks, HoldWhatOneStringWould) {
    std::mt19937 random(5);
    korvel::doctext::TextBlocks blocks;
    std::string model;
    constexpr std::size_t kBlock = korvel::doctext::TextBlocks::kBlock;
    const auto text_of = [&] {
        std::string text;
        blocks.for_each(0, blocks.size(), [&](std::string_view piece) {
            EXPECT_LE(piece.size(), kBlock);
            text += piece;
            return true;
        });
        return text;
    };
    for (int round = 0; round < 400; ++round) {
        const std::size_t size = model.size();
        switch (random() % 5) {
            case 0:
            case 1: {
                const std::size_t length = random() % 2 ? random() % 100 : random() % (3 * kBlock);
                const std::string piece(length, static_cast<char>('a' + round % 26));
                blocks.append(piece);
                model += piece;
                break;
            }
            case 2: {
                const std::size_t keep = size == 0 ? 0 : random() % (size + 1);
                blocks.truncate(keep);
                model.resize(keep);
                break;
            }
            case 3: {
                const std::size_t from = size == 0 ? 0 : random() % (size + 1);
                const std::size_t to = from + (size == from ? 0 : random() % (size - from + 1));
                blocks.erase(from, to);
                model.erase(from, to - from);
                break;
            }
            default: {
                // The tail handed over, as a line is written out.
                const std::size_t from = size == 0 ? 0 : random() % (size + 1);
                const std::size_t to = from + (size == from ? 0 : random() % (size - from + 1));
                std::string taken;
                EXPECT_TRUE(blocks.take_tail(from, to, [&](std::string_view piece) {
                    taken += piece;
                    return true;
                }));
                EXPECT_EQ(taken, model.substr(from, to - from)) << "round " << round;
                model.resize(from);
            }
        }
        ASSERT_EQ(blocks.size(), model.size()) << "round " << round;
        ASSERT_EQ(text_of(), model) << "round " << round;
        if (!model.empty()) {
            const std::size_t at = random() % model.size();
            ASSERT_EQ(blocks.at(at), model[at]) << "round " << round;
        }
    }
}

}  // namespace
