#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "doctext/extract.h"
#include "doctext/file_type.h"
#include "doctext/spreadsheet.h"
#include "doctext_expect.h"
#include "doctext_heap_limit.h"
#include "doctext_workbook_fixture.h"

namespace {

using doctext_fixture::SheetSpec;
using korvel::doctext::DocumentFormat;
using korvel::doctext::ExtractError;
using korvel::doctext::Limits;
namespace sheet = korvel::doctext::spreadsheet;

using Writer = std::string (*)(const std::vector<SheetSpec>&);
constexpr std::pair<const char*, Writer> kFormats[] = {
    {"xlsx", doctext_fixture::xlsx_of},
    {"ods", doctext_fixture::ods_of},
    {"xls", doctext_fixture::xls_of},
};

void expect_all_formats(const std::vector<SheetSpec>& sheets, const doctext_fixture::Expected& want,
                        const Limits& limits = {}) {
    for (const auto& [name, writer] : kFormats) {
        doctext_fixture::expect_extracted(sheet::workbook(writer(sheets), limits), want, "sheets",
                                          name);
    }
}

TEST(Spreadsheet, CellTextWritesNumbersShortestAndPlain) {
    const struct {
        sheet::CellValue value;
        const char* text;
    } cases[] = {
        {std::int64_t{-42}, "-42"},
        {3.0, "3"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000"},
        {1.5e-7, "0.00000015"},
        {9223372036854775808.0, "9223372036854775808"},
        {std::nan(""), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::string("2024-01-02T00:00:00"), "2024-01-02T00:00:00"},
        {true, "true"},
        {sheet::DateTime{45000.25}, "45000.25"},
        {sheet::CellError{"#DIV/0!"}, "#DIV/0!"},
        {std::monostate{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sheet::cell_text(c.value), c.text) << c.text;
}

TEST(Spreadsheet, DateWordsAndDayNumbers) {
    for (const char* yes : {"Due date", "start_date", "DATE:", "Due"})
        EXPECT_TRUE(sheet::mentions_date(yes)) << yes;
    for (const char* no : {"Updated", "dates", "due2", ""})
        EXPECT_FALSE(sheet::mentions_date(no)) << no;
    const struct {
        const char* text;
        const char* date;  // null: no date
    } cases[] = {{"30000", "1982-02-18"},
                 {"80000", "2119-01-11"},
                 {"045000", "2023-03-15"},
                 {"29999", nullptr},
                 {"80001", nullptr},
                 {"30000.5", nullptr},
                 {"+30000", nullptr},
                 {"3e4", nullptr},
                 {"", nullptr},
                 {"99999999999999999999", nullptr}};
    for (const auto& c : cases) {
        auto got = sheet::excel_date_label(c.text);
        if (c.date == nullptr) {
            EXPECT_FALSE(got) << c.text;
        } else {
            EXPECT_EQ(got.value_or("none"), c.date) << c.text;
        }
    }
}

TEST(Spreadsheet, EachFormatGivesHeadingsPreambleTablesAndDates) {
    const std::vector<SheetSpec> sheets = {
        {"Notes", {}},
        {"Plan",
         {{"Quarterly budget"},
          {"Task", "Due date", "Owner", "Cost"},
          {"Ship", "30000", "30000", "12.5"},
          {"Review", "", "", "30000", "Due"},
          {"", "", "", ""},
          {"Done", "TRUE", "#N/A", "-7"}}},
    };
    // xls writes TRUE and #N/A as a boolean and an error; the others as text.
    const std::string plan_rows =
        "Quarterly budget\n"
        "| Task | Due date | Owner | Cost |  |\n"
        "| --- | --- | --- | --- | --- |\n"
        "| Ship | 1982-02-18 | 30000 | 12.5 |  |\n"
        "| Review |  |  | 1982-02-18 | Due |\n";
    for (const auto& [name, writer] : kFormats) {
        const std::string done = std::string(name) == "xls" ? "| Done | true | #N/A | -7 |  |\n"
                                                            : "| Done | TRUE | #N/A | -7 |  |\n";
        doctext_fixture::expect_extracted(
            sheet::workbook(writer(sheets), {}),
            {"## Notes\n## Plan\n" + plan_rows + done + "\n", std::nullopt, false, 2}, "sheets",
            name);
    }
}

// Office Open XML strings spell characters XML cannot carry as "_xHHHH_"
// escapes, and writers spell a cell's line feed and carriage return as
// character references: every string of a workbook is read decoded, its
// sheet name included, while numbers are left as they are.
TEST(Spreadsheet, WorkbookStringsAreDecoded) {
    const std::pair<std::string, std::string> cases[] = {
        {"line1&#10;line2", "line1 line2"},  // the table writer's space for a line feed
        {"cr&#13;here &#x41;&#233;", "cr\rhere Aé"},
        {"x_x005F_x0041_y", "x_x0041_y"},
        {"_x0041__x0042_", "AB"},
        {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
        {"lone _xD83D_ and _x004G_ and _x41_", "lone _xD83D_ and _x004G_ and _x41_"},
        {"&#0; &#xD800; &#x110000; &#65 &#X41;", "&#0; &#xD800; &#x110000; &#65 &#X41;"},
    };
    std::string strings = "<sst>";
    std::string sheet = "<worksheet><sheetData>";
    std::string want = "## a_x0041_b\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [raw, text] = cases[i];
        const std::string row = std::to_string(i + 1);
        strings += "<si><t>" + raw + "</t></si>";
        sheet += "<row r=\"" + row + "\"><c r=\"A" + row + "\" t=\"s\"><v>" + std::to_string(i) +
                 "</v></c><c r=\"B" + row + "\" t=\"inlineStr\"><is><t>" + raw +
                 "</t></is></c><c r=\"C" + row + "\" t=\"str\"><v>" + raw + "</v></c><c r=\"D" +
                 row + "\"><v>1_x0041_</v></c></row>";
        want += "| " + text + " | " + text + " | " + text + " | 1_x0041_ |\n";
        if (i == 0) want += "| --- | --- | --- | --- |\n";
    }
    const std::string document = doctext_fixture::make_zip(
        {{"xl/workbook.xml",
          "<workbook><sheets><sheet name=\"a_x005F_x0041_b\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/s.xml\"/></Relationships>"},
         {"xl/sharedStrings.xml", strings + "</sst>"},
         {"xl/worksheets/s.xml", sheet + "</sheetData></worksheet>"}});
    doctext_fixture::expect_extracted(sheet::workbook(document, {}), {want + "\n"}, "sheets",
                                      "xlsx");
}

TEST(Spreadsheet, RowAndCellCapsTruncate) {
    auto column = [](std::size_t rows, std::size_t width) {
        std::vector<std::vector<std::string>> out;
        for (std::size_t r = 0; r < rows; ++r)
            out.push_back(std::vector<std::string>(width, "v" + std::to_string(r)));
        return out;
    };
    for (const auto& [name, writer] : kFormats) {
        const auto count_rows = [](const std::string& text) {
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        };
        auto whole = sheet::workbook(writer({{"S", column(2000, 2)}}), {});
        ASSERT_TRUE(whole) << name;
        EXPECT_FALSE(whole->truncated) << name;
        EXPECT_EQ(count_rows(whole->text), 1 + 2001 + 1)
            << name;  // heading, rows + separator, blank

        auto cut = sheet::workbook(writer({{"S", column(2001, 2)}, {"Next", {{"a", "b"}}}}), {});
        ASSERT_TRUE(cut) << name;
        EXPECT_TRUE(cut->truncated) << name;
        EXPECT_EQ(count_rows(cut->text), 1 + 2001 + 1) << name;
        EXPECT_EQ(cut->text.find("Next"), std::string::npos) << name;

        // 11 columns: 1818 rows hold 19998 cells, so the 1819th is read and
        // the cap stops the 1820th.
        auto wide = sheet::workbook(writer({{"S", column(1900, 11)}}), {});
        ASSERT_TRUE(wide) << name;
        EXPECT_TRUE(wide->truncated) << name;
        EXPECT_EQ(count_rows(wide->text), 1 + 1819 + 1 + 1) << name;
    }
}

TEST(Spreadsheet, HeaderNeedsTwoShortCells) {
    const std::string long_cell(49, 'x');
    expect_all_formats(
        {{"S", {{"a", long_cell}, {"b", "c"}}}},
        {"## S\na " + long_cell + "\n| b | c |\n| --- | --- |\n\n", std::nullopt, false, 1});
    expect_all_formats({{"S", {{"only"}, {"one", long_cell}}}},
                       {"## S\n| only |  |\n| --- | --- |\n| one | " + long_cell + " |\n\n",
                        std::nullopt, false, 1});
}

TEST(Spreadsheet, UnreadableWorkbooksAndBombs) {
    const ExtractError parse = ExtractError::parse_failed("spreadsheet");
    EXPECT_EQ(sheet::workbook("not a workbook", {}).error(), parse);
    EXPECT_EQ(sheet::workbook(doctext_fixture::make_zip({{"a.txt", "x"}}), {}).error(), parse);
    // A sheet part that yields more than it declares is a size error.
    std::string bomb = doctext_fixture::make_zip(
        {{"xl/worksheets/s.xml", "<worksheet>" + std::string(1 << 20, ' ') + "</worksheet>"},
         {"xl/workbook.xml",
          "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/s.xml\"/></Relationships>"}});
    doctext_fixture::declare_size(bomb, 100);
    EXPECT_EQ(sheet::workbook(bomb, {}).error(), ExtractError::too_large());
    // A workbook without sheets is empty.
    EXPECT_EQ(sheet::workbook(doctext_fixture::xlsx_of({}), {}).error(), ExtractError::empty());
    // A compound file whose stream chain loops back on itself.
    std::string looped = doctext_fixture::xls_of({{"S", {{"a", "b"}}}});
    std::string& bytes = looped;
    const std::size_t fat = 512;
    // The stream's first sector (2, after the table and the directory)
    // points at itself.
    doctext_fixture::set32(bytes, fat + 2 * 4, 2);
    EXPECT_EQ(sheet::workbook(looped, {}).error(), parse);
}

// A shared-string table followed by a CONTINUE record whose declared length
// runs past the end of the stream: the table ends there, the reading too.
TEST(Xls, ACutContinueRecordEndsTheStrings) {
    std::string stream;
    doctext_fixture::put_record(stream, 0x0809,
                                std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0'));
    // The table fills the stream up to the last four bytes (the compound
    // file pads a shorter stream to 4096 bytes with zeros).
    doctext_fixture::put_record(stream, 0x00FC, std::string(4096 - 4 - stream.size() - 4, '\0'));
    doctext_fixture::put16(stream, 0x003C);
    doctext_fixture::put16(stream, 100);  // declares 100 bytes; none follow
    ASSERT_EQ(stream.size(), 4096u);
    auto read = sheet::workbook(doctext_fixture::compound_file_of("Workbook", stream), {});
    EXPECT_FALSE(read);
}

// Rows of `count` rows by `width` cells, every one holding `text`.
std::vector<std::vector<std::string>> filled(std::size_t count, std::size_t width,
                                             const std::string& text) {
    return std::vector<std::vector<std::string>>(count, std::vector<std::string>(width, text));
}

std::size_t chars_of(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The workbook read with at most `heap` bytes of heap held at once; none
// when reading needed more.
std::optional<korvel::doctext::Extracted<korvel::doctext::ExtractedText>> read_within(
    std::size_t heap, const std::string& document, const Limits& limits = {}) {
    try {
        const doctext_fixture::HeapLimit limit(heap);
        return sheet::workbook(document, limits);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Documents whose cells all show one long text: every format stores it
// once (a shared string, a repeated cell), so keeping a copy per cell
// needs far more than the heap allowed here.
TEST(SpreadsheetBounds, OneTextShownByManyCellsIsKeptOnce) {
    const std::string words = [] {
        std::string text;
        while (text.size() < 65000) text += "word ";
        return text;
    }();
    const std::string spaces(65000, ' ');
    const struct {
        const char* name;
        std::vector<SheetSpec> sheets;
        std::string text;  // empty: the output cap is met
    } cases[] = {
        {"long text", {{"S", filled(20, 20, words)}}, ""},
        // Blank cells write nothing, whatever they hold.
        {"long blank text",
         {{"A", filled(10, 20, spaces)}, {"B", filled(10, 20, spaces)}},
         "## A\n\n## B\n\n"},
    };
    for (const auto& c : cases) {
        for (const auto& [format, writer] : kFormats) {
            auto read = read_within(8 << 20, writer(c.sheets));
            if (!read) {
                ADD_FAILURE() << c.name << " " << format << ": out of memory";
                continue;
            }
            const auto& got = *read;
            ASSERT_TRUE(got) << c.name << " " << format;
            if (c.text.empty()) {
                EXPECT_TRUE(got->truncated) << c.name << " " << format;
                EXPECT_EQ(chars_of(got->text), Limits{}.max_output_chars)
                    << c.name << " " << format;
            } else {
                EXPECT_EQ(got->text, c.text) << c.name << " " << format;
                EXPECT_FALSE(got->truncated) << c.name << " " << format;
            }
        }
    }
}

// OpenDocument cells that repeat their text, or spell out runs of spaces,
// from a few bytes each.
TEST(SpreadsheetBounds, RepeatedAndSpacedOpenDocumentCellsStayBounded) {
    const std::string spaced = [] {
        std::string runs;
        for (int i = 0; i < 64; ++i) runs += "<text:s text:c=\"1024\"/>";
        return "<text:p>" + runs + "x</text:p>";
    }();
    const std::string long_text = "<text:p>" + std::string(60000, 'y') + "</text:p>";
    const struct {
        const char* name;
        std::string row;
    } cases[] = {
        {"space runs repeated across columns and rows",
         "<table:table-row table:number-rows-repeated=\"2000\"><table:table-cell "
         "table:number-columns-repeated=\"16\">" +
             spaced + "</table:table-cell></table:table-row>"},
        {"covered cells repeated",
         "<table:table-row table:number-rows-repeated=\"2000\"><table:covered-table-cell "
         "table:number-columns-repeated=\"16\">" +
             long_text + "</table:covered-table-cell></table:table-row>"},
    };
    for (const auto& c : cases) {
        const std::string content =
            "<office:document-content><office:body><office:spreadsheet><table:table "
            "table:name=\"S\">" +
            c.row + "</table:table></office:spreadsheet></office:body></office:document-content>";
        const std::string document = doctext_fixture::make_zip(
            {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true},
             {"content.xml", content}});
        auto read = read_within(8 << 20, document);
        if (!read) {
            ADD_FAILURE() << c.name << ": out of memory";
            continue;
        }
        const auto& got = *read;
        ASSERT_TRUE(got) << c.name;
        EXPECT_TRUE(got->truncated) << c.name;
        EXPECT_EQ(chars_of(got->text), Limits{}.max_output_chars) << c.name;
    }
}

// Sheets of blank cells write nothing, so only a count of the cells read
// stops a workbook of many of them: past it the result is cut short.
TEST(SpreadsheetBounds, BlankSheetsStopAtTheReadingBudget) {
    std::vector<SheetSpec> sheets;
    for (int i = 1; i <= 12; ++i) sheets.push_back({"S" + std::to_string(i), filled(1, 40, " ")});
    Limits limits;
    limits.max_cells = 10;
    for (const auto& [format, writer] : kFormats) {
        auto got = sheet::workbook(writer(sheets), limits);
        ASSERT_TRUE(got) << format;
        EXPECT_TRUE(got->truncated) << format;
        EXPECT_EQ(got->text.find("## S12"), std::string::npos) << format;
        EXPECT_TRUE(got->text.starts_with("## S1\n\n## S2\n\n")) << format;
    }
}

// A legacy workbook's stream is read where it lies in the file, not
// copied: a large stream needs no heap of its size.
TEST(SpreadsheetBounds, LegacyWorkbookStreamIsReadInPlace) {
    std::string stream = doctext_fixture::biff8_stream({{"S", {{"a", "b"}}}});
    stream.resize(stream.size() + (4 << 20), '\0');
    const std::string document = doctext_fixture::compound_file_of("Workbook", stream);
    auto read = read_within(2 << 20, document);
    ASSERT_TRUE(read) << "out of memory";
    doctext_fixture::expect_extracted(*read, {"## S\n| a | b |\n| --- | --- |\n\n"}, "sheets",
                                      "xls");
}

// An Office Open XML workbook around one sheet part written as given.
std::string xlsx_with_sheet(const std::string& sheet_xml, bool stored = false) {
    return doctext_fixture::make_zip(
        {{"xl/workbook.xml",
          "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/s.xml\"/></Relationships>"},
         {"xl/worksheets/s.xml", sheet_xml, stored}});
}

// An OpenDocument spreadsheet of one table whose rows are written as given.
std::string ods_with_rows(const std::string& rows, bool stored = false) {
    return doctext_fixture::make_zip(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true},
         {"content.xml",
          "<office:document-content><office:body><office:spreadsheet><table:table "
          "table:name=\"S\">" +
              rows + "</table:table></office:spreadsheet></office:body></office:document-content>",
          stored}});
}

// Rows of two cells, "rN" and N, each padded with `padding` after them.
std::string xlsx_rows(std::size_t count, const std::string& padding) {
    std::string xml = "<worksheet><sheetData>";
    xml.reserve(count * (padding.size() + 96));
    for (std::size_t r = 1; r <= count; ++r) {
        const std::string n = std::to_string(r);
        for (std::string_view piece : std::initializer_list<std::string_view>{
                 "<row r=\"", n, "\"><c r=\"A", n, "\" t=\"inlineStr\"><is><t>r", n,
                 "</t></is></c><c r=\"B", n, "\"><v>", n, "</v></c>", padding, "</row>"})
            xml += piece;
    }
    return xml + "</sheetData></worksheet>";
}

std::string ods_rows(std::size_t count, const std::string& padding) {
    std::string xml;
    xml.reserve(count * (padding.size() + 200));
    for (std::size_t r = 1; r <= count; ++r) {
        const std::string n = std::to_string(r);
        for (std::string_view piece : std::initializer_list<std::string_view>{
                 "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>r", n,
                 "</text:p></table:table-cell><table:table-cell office:value-type=\"float\" "
                 "office:value=\"",
                 n, "\"><text:p>", n, "</text:p></table:table-cell>", padding,
                 "</table:table-row>"})
            xml += piece;
    }
    return xml;
}

// The text of a sheet S of the rows above, `count` of them.
std::string rows_text(std::size_t count) {
    std::string text = "## S\n| r1 | 1 |\n| --- | --- |\n";
    for (std::size_t r = 2; r <= count; ++r)
        text += "| r" + std::to_string(r) + " | " + std::to_string(r) + " |\n";
    return text + "\n";
}

// Sheet parts are read as they inflate, whatever their size: a part past
// the entry cap gives its rows, and no copy of it is held.
TEST(SpreadsheetStreams, SheetPartsPastTheEntryCapAreRead) {
    std::string styled;  // styled empty cells out to column 300
    for (std::size_t c = 2; c < 300; ++c)
        styled += "<c r=\"" + doctext_fixture::column_name(c) + "1\" s=\"1\"/>";
    std::string empty_cells;
    for (int c = 0; c < 220; ++c) empty_cells += "<table:table-cell table:style-name=\"ce1\"/>";
    const struct {
        const char* name;
        std::size_t rows;
        std::string part;
        std::string (*document)(const std::string&, bool);
    } cases[] = {
        {"xlsx, styled empty cells", 1700, xlsx_rows(1700, styled), xlsx_with_sheet},
        {"ods, styled empty cells", 1000, ods_rows(1000, empty_cells), ods_with_rows},
    };
    for (const auto& c : cases) {
        EXPECT_GT(c.part.size(), Limits{}.max_entry_bytes) << c.name;
        auto read = read_within(4 << 20, c.document(c.part, true));
        ASSERT_TRUE(read) << c.name << ": out of memory";
        doctext_fixture::expect_extracted(*read, {rows_text(c.rows)}, "sheets", c.name);
    }
}

// Reading stops where the row cap does: the data past it is never
// inflated, so a fault there (the checksum of the whole part) goes unseen.
TEST(SpreadsheetStreams, RowsPastTheCapAreNeverInflated) {
    const auto damaged_tail = [](std::string document) {
        // The part is stored as written: its last row's number goes wrong.
        const std::size_t at = document.rfind("20000");
        if (at == std::string::npos) throw std::runtime_error("no last row");
        document[at] = '3';
        return document;
    };
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"xlsx", damaged_tail(xlsx_with_sheet(xlsx_rows(20000, ""), true))},
        {"ods", damaged_tail(ods_with_rows(ods_rows(20000, ""), true))},
    };
    for (const auto& c : cases) {
        auto got = sheet::workbook(c.document, {});
        ASSERT_TRUE(got) << c.name;
        EXPECT_TRUE(got->truncated) << c.name;
        EXPECT_EQ(got->text, rows_text(2000)) << c.name;
    }
}

// The reading budget grows with the output cap: forty sheets each inside
// the caps (at a twentieth of the default caps, 95 rows of 10 cells) are
// all read when the output can take them.
TEST(SpreadsheetBounds, EverySheetInsideTheCapsIsReadWhenTheOutputHasRoom) {
    std::vector<SheetSpec> sheets;
    std::vector<std::vector<std::string>> rows;
    for (std::size_t r = 0; r < 95; ++r) {
        rows.emplace_back();
        for (std::size_t c = 0; c < 10; ++c) rows.back().push_back(std::to_string(r * 10 + c + 1));
    }
    for (int i = 1; i <= 40; ++i) sheets.push_back({"S" + std::to_string(i), rows});
    Limits limits = Limits{}.with_max_output_chars(100000000);
    limits.max_rows = 100;
    limits.max_cells = 1000;
    for (const auto& [format, writer] : kFormats) {
        auto got = sheet::workbook(writer(sheets), limits);
        ASSERT_TRUE(got) << format;
        EXPECT_FALSE(got->truncated) << format;
        EXPECT_EQ(got->unit_count, 40u) << format;
        EXPECT_NE(got->text.find("## S40\n"), std::string::npos) << format;
    }
}

// A workbook part listing a hundred thousand sheets with no parts
// behind them, beside as many empty shared strings: each costs a walk, not
// a copy, and the document is empty.
TEST(SpreadsheetBounds, ListedSheetsAndStringsAreWalkedNotHeld) {
    std::string book = "<workbook><sheets>";
    for (int i = 0; i < 100000; ++i) book += "<sheet/>";
    book += "</sheets></workbook>";
    std::string strings = "<sst>";
    for (int i = 0; i < 400000; ++i) strings += "<si/>";
    strings += "</sst>";
    const struct {
        const char* name;
        std::vector<doctext_fixture::ZipEntry> entries;
    } cases[] = {
        {"sheets", {{"xl/workbook.xml", book}}},
        {"sheets and strings", {{"xl/workbook.xml", book}, {"xl/sharedStrings.xml", strings}}},
    };
    for (const auto& c : cases) {
        auto read = read_within(4 << 20, doctext_fixture::make_zip(c.entries));
        ASSERT_TRUE(read) << c.name << ": out of memory";
        ASSERT_FALSE(*read) << c.name;
        EXPECT_EQ(read->error(), ExtractError::empty()) << c.name;
    }
}

// Shared strings are all kept, so they are read no further than one entry
// may give: past that the strings are unread, and the text says it was cut.
TEST(SpreadsheetBounds, SharedStringsAreReadNoFurtherThanAnEntry) {
    const auto book = [](std::size_t empty_strings) {
        std::string strings = "<sst><si><t>first</t></si>";
        for (std::size_t i = 0; i < empty_strings; ++i) strings += "<si/>";
        strings += "<si><t>last</t></si></sst>";
        const std::string last = std::to_string(empty_strings + 1);
        return doctext_fixture::make_zip(
            {{"xl/workbook.xml",
              "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels",
              "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/s.xml\"/>"
              "</Relationships>"},
             {"xl/sharedStrings.xml", strings},
             {"xl/worksheets/s.xml",
              "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
              "t=\"s\"><v>" +
                  last + "</v></c></row></sheetData></worksheet>"}});
    };
    const struct {
        const char* name;
        std::size_t empty_strings;
        bool last_shown;
    } cases[] = {
        {"inside the entry cap", 1000, true},
        {"past the entry cap", Limits{}.max_entry_bytes / 5 + 1000, false},
    };
    for (const auto& c : cases) {
        auto got = sheet::workbook(book(c.empty_strings), {});
        ASSERT_TRUE(got) << c.name;
        EXPECT_TRUE(got->text.starts_with("## S\n| first |")) << c.name;
        EXPECT_EQ(got->text.find("last") != std::string::npos, c.last_shown) << c.name;
        EXPECT_EQ(got->truncated, !c.last_shown) << c.name;
    }
}

// Spelled-out spaces are held as counts until the output spells them out:
// at a raised cap, a sheet whose cells spell out millions of spaces needs
// no heap of their size, and the text is as if each had been written.
TEST(SpreadsheetBounds, SpelledOutSpacesAreHeldAsCounts) {
    const auto runs = [](std::size_t count, std::size_t each) {
        std::string xml;
        for (std::size_t i = 0; i < count; ++i)
            xml += "<text:s text:c=\"" + std::to_string(each) + "\"/>";
        return xml;
    };
    const auto row = [](const std::vector<std::string>& cells) {
        std::string xml = "<table:table-row>";
        for (const auto& cell : cells)
            xml += "<table:table-cell office:value-type=\"string\"><text:p>" + cell +
                   "</text:p></table:table-cell>";
        return xml + "</table:table-row>";
    };
    const std::string million = runs(1000, 1000);
    const struct {
        const char* name;
        std::string rows;
        std::string text;
    } cases[] = {
        // Blank cells in a column no text reaches are never written.
        {"blank cells of a million spaces each",
         row({"Name", "Owner"}) + row({"a", "b", million}) + row({"c", "d", million}) +
             row({"e", "f", million}) + row({"g", "h", million}),
         "## S\n| Name | Owner |\n| --- | --- |\n| a | b |\n| c | d |\n| e | f |\n| g | h |\n\n"},
        // Runs are spelled out in place, each as long as it says.
        {"runs inside a cell", row({"Item", "x" + runs(1, 5000) + runs(2, 3) + "y"}),
         "## S\n| Item | x" + std::string(5006, ' ') + "y |\n| --- | --- |\n\n"},
        // Runs around a text are trimmed like any white space: the title
        // stays a preamble line, and the padded header still names a date.
        {"runs trimmed",
         row({runs(4, 2000) + "Quarterly budget" + runs(3, 9)}) +
             row({"Task", runs(1, 100) + "Due date" + runs(1, 100)}) + row({"Ship", "30000"}),
         "## S\nQuarterly budget\n| Task | " + std::string(100, ' ') + "Due date" +
             std::string(100, ' ') + " |\n| --- | --- |\n| Ship | 1982-02-18 |\n\n"},
    };
    const Limits limits = Limits{}.with_max_output_chars(100000000);
    for (const auto& c : cases) {
        auto read = read_within(1 << 20, ods_with_rows(c.rows), limits);
        ASSERT_TRUE(read) << c.name << ": out of memory";
        doctext_fixture::expect_extracted(*read, {c.text}, "sheets", c.name);
    }
}

// A cell's text is held until its sheet is written. A long text that its
// part spells out is ordinary, however small the archive that inflates to
// it: it is held whole, inline or shared, within twice what was read. A
// number spelled out at length, hundreds of bytes for a few read, is held
// no further than twice what was read, and the text says it was cut.
TEST(SpreadsheetBounds, HeldTextStaysWithinTwiceWhatWasRead) {
    const std::string longest(7 << 20, 'y');
    const std::string book =
        "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>";
    const std::string rels =
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/s.xml\"/></Relationships>";
    const std::string whole = "## S\n| " + longest + " |\n| --- |\n\n";
    struct Case {
        std::string name;
        std::string document;
        std::string text;  // at a raised cap; empty: cut, and marked so
    };
    std::vector<Case> cases = {
        {"ods cell",
         ods_with_rows("<table:table-row><table:table-cell office:value-type=\"string\">"
                       "<text:p>" +
                       longest + "</text:p></table:table-cell></table:table-row>"),
         whole},
        {"xlsx inline string",
         xlsx_with_sheet("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                         longest + "</t></is></c></row></sheetData></worksheet>"),
         whole},
        {"xlsx shared string",
         doctext_fixture::make_zip(
             {{"xl/workbook.xml", book},
              {"xl/_rels/workbook.xml.rels", rels},
              {"xl/sharedStrings.xml", "<sst><si><t>" + longest + "</t></si></sst>"},
              {"xl/worksheets/s.xml",
               "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
               "</sheetData></worksheet>"}}),
         whole},
    };
    // Each cell gives three hundred digits.
    std::string numbers;
    for (int row = 0; row < 2000; ++row) {
        numbers += "<table:table-row>";
        for (int cell = 0; cell < 10; ++cell)
            numbers += "<table:table-cell office:value-type=\"float\" office:value=\"1e300\"/>";
        numbers += "</table:table-row>";
    }
    cases.push_back({"ods numbers", ods_with_rows(numbers), ""});
    cases.push_back(
        {"xlsx numbers", doctext_fixture::xlsx_of({{"S", filled(2000, 10, "1e300")}}), ""});
    cases.push_back(
        {"xls numbers", doctext_fixture::xls_of({{"S", filled(2000, 10, "1e300")}}), ""});
    for (const auto& c : cases) {
        for (const std::size_t cap : {Limits{}.max_output_chars, std::size_t{100000000}}) {
            const Limits limits = Limits{}.with_max_output_chars(cap);
            korvel::doctext::Inflated inflated;
            const doctext_fixture::HeapPeak peak;
            const auto got = sheet::workbook(c.document, limits, &inflated);
            ASSERT_TRUE(got) << c.name << " at " << cap;
            EXPECT_LE(peak.bytes(), doctext_fixture::extraction_bound(
                                        c.document.size(), inflated.bytes, got->text.capacity()))
                << c.name << " at " << cap;
            if (cap == Limits{}.max_output_chars) {
                EXPECT_TRUE(got->truncated) << c.name;
                EXPECT_EQ(chars_of(got->text), cap) << c.name;
            } else if (!c.text.empty()) {
                EXPECT_FALSE(got->truncated) << c.name;
                EXPECT_TRUE(got->text == c.text) << c.name;
            } else {
                EXPECT_TRUE(got->truncated) << c.name;
                EXPECT_GT(chars_of(got->text), 250000u) << c.name;
            }
        }
    }
}

// The sheet list is walked as it inflates, never held; the relationships
// are all kept, however many come before the sheet's, at a cost in
// proportion to their part: no count of them drops a sheet.
TEST(SpreadsheetBounds, WorkbookAndRelationshipPartsAreReadAsTheyInflate) {
    std::string book = "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/>";
    for (int i = 0; i < 1000000; ++i) book += "<sheet/>";
    book += "</sheets></workbook>";
    std::string rels = "<Relationships>";
    for (int i = 0; i < 50000; ++i)
        rels += "<Relationship Id=\"x" + std::to_string(i) + "\" Target=\"gone\"/>";
    rels += "<Relationship Id=\"rId1\" Target=\"worksheets/s.xml\"/></Relationships>";
    ASSERT_LT(std::max(book.size(), rels.size()), Limits{}.max_entry_bytes);
    const std::string document = doctext_fixture::make_zip(
        {{"xl/workbook.xml", book},
         {"xl/_rels/workbook.xml.rels", rels},
         {"xl/worksheets/s.xml",
          "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c>"
          "<c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c></row></sheetData></worksheet>"}});
    auto read = read_within(rels.size() / 2 + (2 << 20), document);
    ASSERT_TRUE(read) << "out of memory";
    doctext_fixture::expect_extracted(*read, {"## S\n| a | b |\n| --- | --- |\n\n"}, "sheets",
                                      "xlsx");
}

TEST(Detection, FormatFromHintAndBytes) {
    const std::string docx =
        doctext_fixture::make_zip({{"[Content_Types].xml", "<Types>wordprocessingml</Types>"},
                                   {"word/document.xml", "<w/>"}});
    const std::string both =
        doctext_fixture::make_zip({{"[Content_Types].xml", "presentationml spreadsheetml"}});
    const std::string ods_like = doctext_fixture::make_zip(
        {{"content.xml", "<x/>"}, {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}});
    const std::string odt_like = doctext_fixture::make_zip({{"content.xml", "<x/>"}});
    const std::string xlsx_mime =
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    const struct {
        const char* name;
        std::string mime;
        std::string bytes;
        std::optional<DocumentFormat> format;  // none: UnsupportedFormat
    } cases[] = {
        {"hint overridden by the package", xlsx_mime, docx, DocumentFormat::Docx},
        {"hint kept for no package", xlsx_mime, "plain", DocumentFormat::Xlsx},
        {"first mention wins", "", both, DocumentFormat::Xlsx},
        {"odf mimetype entry", "", ods_like, DocumentFormat::Ods},
        {"content.xml alone", "", odt_like, DocumentFormat::Odt},
        {"html hint with parameters", " TEXT/HTML; charset=utf-8", "x", DocumentFormat::Html},
        {"pdf hint beats html bytes", "application/pdf", "<html>", DocumentFormat::Pdf},
        {"pdf bytes", "", "%PDF-1.7", DocumentFormat::Pdf},
        {"rtf bytes", "", "{\\rtf1}", DocumentFormat::Rtf},
        {"html doctype", "", "\n  <!DOCTYPE HTML><p>x", DocumentFormat::Html},
        {"csv", "", "a,b\n1,2", DocumentFormat::Csv},
        {"uneven commas", "", "a,b\n1,2,3", DocumentFormat::PlainText},
        {"empty line inside", "", "a,b\n\n1,2", DocumentFormat::PlainText},
        {"one line", "", "a,b", DocumentFormat::PlainText},
        {"tabs without hint", "", "a\tb\n1\t2", DocumentFormat::PlainText},
        {"tsv hint", "text/tab-separated-values", "a\tb\n1\t2", DocumentFormat::Tsv},
        {"unlisted markdown type", "text/x-markdown", "# x", DocumentFormat::PlainText},
        {"invalid utf-8", "", "\xff\xfe", std::nullopt},
        {"zip of no document", "", doctext_fixture::make_zip({{"a.txt", "x"}}), std::nullopt},
        {"xls", "", doctext_fixture::xls_of({{"S", {{"a"}}}}), DocumentFormat::Xls},
        {"legacy word", "", doctext_fixture::compound_file_of("WordDocument", "x"),
         DocumentFormat::Doc},
        {"legacy powerpoint", "", doctext_fixture::compound_file_of("PowerPoint Document", "x"),
         DocumentFormat::Ppt},
        {"xlsx", "", doctext_fixture::xlsx_of({{"S", {{"a"}}}}), DocumentFormat::Xlsx},
    };
    for (const auto& c : cases) {
        auto got = korvel::doctext::format_from_mime_and_bytes(c.mime, c.bytes);
        if (!c.format) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), ExtractError::unsupported_format()) << c.name;
        } else {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, *c.format) << c.name;
        }
    }
}

TEST(Detection, FileTypesOfDocuments) {
    const struct {
        std::string bytes;
        const char* mime;  // null: none
    } cases[] = {
        {doctext_fixture::xlsx_of({{"S", {{"a"}}}}),
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {doctext_fixture::ods_of({{"S", {{"a"}}}}),
         "application/vnd.oasis.opendocument.spreadsheet"},
        {doctext_fixture::xls_of({{"S", {{"a"}}}}), "application/vnd.ms-excel"},
        {doctext_fixture::make_zip({{"a.txt", "x"}}), "application/zip"},
        {"%PDF-1.4", "application/pdf"},
        {"plain words", nullptr},
    };
    for (const auto& c : cases) {
        auto got = korvel::doctext::detect_file_type(c.bytes);
        EXPECT_EQ(got.value_or("none"), c.mime ? c.mime : "none");
    }
}

TEST(Dispatch, RefusedFormatsAndEmptyInput) {
    using korvel::doctext::extract;
    EXPECT_EQ(korvel::doctext::extract_auto("", "application/pdf", {}).error(),
              ExtractError::empty());
    EXPECT_EQ(extract("%PDF", DocumentFormat::Pdf, {}).error(),
              ExtractError::requires_model("PDF"));
    EXPECT_EQ(extract("x", DocumentFormat::Doc, {}).error(),
              ExtractError::requires_model("legacy Word document"));
    EXPECT_EQ(extract("x", DocumentFormat::Ppt, {}).error(),
              ExtractError::requires_model("legacy PowerPoint presentation"));
    auto csv = korvel::doctext::extract_auto("name, qty\napple,3\n", "", {});
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->engine, "delimited");
}

}  // namespace
