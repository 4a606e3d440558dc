#include "document_seeds.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "doctext_workbook_fixture.h"
#include "support/limit_values.h"
#include "support/xml_mutations.h"
#include "support/zip_archive.h"

namespace korvel::fuzz {
namespace {

namespace fs = std::filesystem;

std::string zip(const std::vector<ZipEntry>& entries, DirectoryLie lie = DirectoryLie::None,
                std::uint32_t choice = 0) {
    return write_zip(entries, lie, choice, 9);
}

// Chars byte: index 4 of the character caps (200000); rows and cells byte:
// index 2 of each (2000 rows, 20000 cells). Then a small and a raised set.
constexpr std::string_view kControlSets[] = {{"\x04\x12", 2}, {"\x01\x09", 2}, {"\x06\x3f", 2}};

void write_file(const fs::path& path, std::string_view controls, const std::string& document) {
    std::ofstream out(path, std::ios::binary);
    out << controls << document;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A target's documents: those fuzzed, and those run once per fuzzing run,
// in its regression pass. A document goes to the regression pass when under
// the sanitizers it takes about a second or more (megabytes inflated, tens
// of thousands of cells, hundreds of parts): fuzzed, it would take most of
// the run's time, and the limit mutations grow the small ones that far
// where the signal of heap growth leads them.
struct Shapes {
    std::vector<std::string> fuzzed;
    std::vector<std::string> regression;
};

// Each document at each set of caps: seed-N of the target's corpus,
// regression-N of its regression inputs.
void write_corpus(const SeedDirs& dirs, const std::string& target, const Shapes& shapes) {
    const auto write_all = [](const fs::path& dir, std::string_view prefix,
                              const std::vector<std::string>& documents) {
        fs::create_directories(dir);
        int count = 0;
        for (const std::string& document : documents)
            for (std::string_view controls : kControlSets)
                write_file(dir / (std::string(prefix) + std::to_string(++count)), controls,
                           document);
    };
    write_all(dirs.corpus / target, "seed-", shapes.fuzzed);
    write_all(dirs.regression / target, "regression-", shapes.regression);
}

const std::string kXlsxTypes =
    "<Types><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
    "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>";
const std::string kBookOpen =
    "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets>";
const std::string kStringsRelation =
    "<Relationship Id=\"rIdS\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>";

std::string xlsx_one_sheet(const std::string& sheet, const std::string& strings = "<sst/>") {
    return zip(
        {{"[Content_Types].xml", kXlsxTypes},
         {"xl/workbook.xml",
          kBookOpen + "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>" +
              kStringsRelation + "</Relationships>"},
         {"xl/sharedStrings.xml", strings},
         {"xl/worksheets/sheet1.xml", sheet}});
}

// A workbook of `sheets` parts, each listed and found by its default name.
std::string xlsx_of_sheets(const std::vector<std::string>& sheets) {
    std::vector<ZipEntry> entries = {{"[Content_Types].xml", kXlsxTypes}};
    std::string list;
    for (std::size_t i = 1; i <= sheets.size(); ++i) {
        const std::string n = std::to_string(i);
        list += "<sheet name=\"s" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        entries.push_back({"xl/worksheets/sheet" + n + ".xml", sheets[i - 1]});
    }
    entries.push_back({"xl/workbook.xml", kBookOpen + list + "</sheets></workbook>"});
    return zip(entries);
}

Shapes xlsx() {
    using limit::kDefaults;
    const std::vector<doctext_fixture::SheetSpec> plan = {
        {"Notes", {}},
        {"Plan", {{"Task", "Due", "Cost"}, {"Ship", "30000", "12.5"}, {"Review", "TRUE", "#N/A"}}}};
    const std::string text_row =
        "<row><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>cell</t></is></c><c><v>30000</v>"
        "</c></row>";
    const std::string small_sheet =
        "<worksheet><sheetData>" + text_row + "</sheetData></worksheet>";
    const auto listed = [](std::size_t sheets) {
        return zip(
            {{"[Content_Types].xml", kXlsxTypes},
             {"xl/workbook.xml",
              kBookOpen + repeated("<sheet name=\"s\" sheetId=\"1\" r:id=\"rId9\"/>", sheets) +
                  "</sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels", "<Relationships/>"}});
    };
    const auto one_sheet_of_rows = [](const std::string& row, std::size_t rows) {
        return xlsx_one_sheet("<worksheet><sheetData>" + repeated(row, rows) +
                              "</sheetData></worksheet>");
    };
    Shapes out;
    out.fuzzed = {
        doctext_fixture::xlsx_of(plan),
        // Sheets listed with no part behind them, past a power of two.
        listed((1 << 10) + 1),
        // Shared strings: a few, and past a power of two; one string past
        // a power of two.
        xlsx_one_sheet(small_sheet, "<sst>" + repeated("<si/>", 1000) + "</sst>"),
        xlsx_one_sheet(small_sheet, "<sst>" + repeated("<si/>", (1 << 16) + 1) + "</sst>"),
        xlsx_one_sheet(small_sheet,
                       "<sst><si><t>" + repeated("x", (1 << 18) + 1) + "</t></si></sst>"),
        // Rows just past the row cap.
        one_sheet_of_rows("<row><c><v>1</v></c></row>", kDefaults.max_rows + 1),
        // Sheets one past as many as a document may read whole.
        xlsx_of_sheets(std::vector<std::string>(limit::kEntriesPerDocument + 1, small_sheet)),
        // Many relationships before the sheet's.
        zip({{"[Content_Types].xml", kXlsxTypes},
             {"xl/workbook.xml",
              kBookOpen +
                  "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rIdSheet\"/></sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels",
              "<Relationships>" +
                  repeated("<Relationship Id=\"rIdStyle\" Target=\"styles.xml\"/>", 3000) +
                  "<Relationship Id=\"rIdSheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
             {"xl/worksheets/sheet1.xml", small_sheet}}),
    };
    // Entries at the entry cap and one past it, and directories that claim more.
    for (std::size_t count : {kDefaults.max_zip_entries, kDefaults.max_zip_entries + 1}) {
        std::vector<ZipEntry> many = {{"[Content_Types].xml", kXlsxTypes},
                                      {"xl/workbook.xml", kBookOpen + "</sheets></workbook>"}};
        while (many.size() < count) many.push_back({"x/" + std::to_string(many.size()), "", 0});
        out.fuzzed.push_back(zip(many));
    }
    out.fuzzed.push_back(zip({{"[Content_Types].xml", kXlsxTypes},
                              {"xl/workbook.xml", kBookOpen + "</sheets></workbook>"}},
                             DirectoryLie::RepeatedRecord, 11u << 12));
    out.fuzzed.push_back(zip({{"[Content_Types].xml", kXlsxTypes},
                              {"xl/workbook.xml", kBookOpen + "</sheets></workbook>"}},
                             DirectoryLie::EntryCount, 2u << 12));
    out.regression = {
        // Many sheets listed with no part behind them.
        listed(200000),
        // A million shared strings.
        xlsx_one_sheet(small_sheet, "<sst>" + repeated("<si/>", 1000000) + "</sst>"),
        // Just past the cell cap, in rows of ten cells and in one row.
        one_sheet_of_rows("<row>" + repeated("<c><v>1</v></c>", 10) + "</row>",
                          kDefaults.max_cells / 10 + 1),
        one_sheet_of_rows("<row>" + repeated("<c><v>1</v></c>", kDefaults.max_cells + 1) + "</row>",
                          1),
        // Wide styled empty rows under one text row.
        xlsx_one_sheet("<worksheet><sheetData>" + text_row +
                       repeated("<row>" + repeated("<c s=\"1\"/>", 300) + "</row>", 1500) +
                       "</sheetData></worksheet>"),
        // A sheet part just over the entry bound.
        one_sheet_of_rows(text_row, limit::kEntryBytes / text_row.size() + 10),
        // Sheets one past as many as a document may read whole, each at the
        // entry bound, so that together they pass the document's budget.
        xlsx_of_sheets(std::vector<std::string>(
            limit::kEntriesPerDocument + 1,
            small_sheet.substr(0, small_sheet.size() - 12) +
                std::string(limit::kEntryBytes - small_sheet.size(), ' ') + "</worksheet>")),
    };
    return out;
}

// A start tag of `length` bytes, with one long attribute.
std::string long_tag(std::size_t length) {
    return "<x z=\"" + std::string(length - 8, 'v') + "\">";
}

// A document part as `part` writes it around a body, and a paragraph
// (`open`, its text, `close`) whose text stands `depth` elements deep in
// the part, its own elements included.
struct Shape {
    std::function<std::string(const std::string& body)> part;
    std::string_view open;
    std::string_view close;
    std::size_t depth;
};

// The shapes that sit at the limits every document reader keeps: nested
// as deep as documents may, and one deeper (refused); a tag one byte past
// the stream's window; a paragraph one character past the default output
// cap; and for the regression pass, tags at the markup bound and one byte
// past it.
Shapes at_limits(const Shape& shape) {
    const auto paragraph = [&](std::string_view text) {
        return std::string(shape.open) + std::string(text) + std::string(shape.close);
    };
    const auto nested = [&](std::size_t levels) {
        return shape.part(repeated("<x>", levels) + paragraph("deep") + repeated("</x>", levels));
    };
    const auto in_tag = [&](std::size_t length) {
        return shape.part(long_tag(length) + paragraph("after a long tag") + "</x>");
    };
    return {{nested(limit::kDepth - shape.depth), nested(limit::kDepth - shape.depth + 1),
             in_tag(limit::kWindow + 1),
             shape.part(paragraph(std::string(limit::kDefaults.max_output_chars + 1, 'a')))},
            {in_tag(limit::kMarkup + 1), in_tag(limit::kMarkup + 2)}};
}

Shapes joined(Shapes first, const Shapes& more) {
    first.fuzzed.insert(first.fuzzed.end(), more.fuzzed.begin(), more.fuzzed.end());
    first.regression.insert(first.regression.end(), more.regression.begin(), more.regression.end());
    return first;
}

std::string ods_of_body(const std::string& body) {
    return zip(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", 0},
         {"content.xml", "<office:document-content><office:body><office:spreadsheet>" + body +
                             "</office:spreadsheet></office:body></office:document-content>"}});
}

Shapes ods() {
    const std::vector<doctext_fixture::SheetSpec> plan = {
        {"Plan", {{"Task", "Due date"}, {"Ship", "30000"}}}};
    const std::string cell =
        "<table:table-cell office:value-type=\"string\"><text:p>x</text:p></table:table-cell>";
    const std::string in_tag_row =
        "<table:table table:name=\"L\"><table:table-row>" + cell + "</table:table-row>";
    const auto in_tag = [&](std::size_t length) {
        return ods_of_body(in_tag_row + long_tag(length) + "</x></table:table>");
    };
    return {
        {
            doctext_fixture::ods_of(plan),
            // A tag past the stream's window.
            in_tag(limit::kWindow + 1),
            // Spelled-out spaces past a power of two in one cell; a text
            // cell repeated just past the row cap, and just past the cell cap.
            ods_of_body("<table:table table:name=\"S\"><table:table-row><table:table-cell "
                        "office:value-type=\"string\"><text:p>a<text:s text:c=\"" +
                        std::to_string((1 << 20) + 1) +
                        "\"/>b</text:p></table:table-cell></table:table-row></table:table>"),
            ods_of_body("<table:table table:name=\"R\"><table:table-row "
                        "table:number-rows-repeated=\"" +
                        std::to_string(limit::kDefaults.max_rows + 1) + "\">" + cell +
                        "</table:table-row></table:table>"),
            ods_of_body("<table:table table:name=\"C\"><table:table-row><table:table-cell "
                        "table:number-columns-repeated=\"" +
                        std::to_string(limit::kDefaults.max_cells + 1) +
                        "\" office:value-type=\"string\"><text:p>x</text:p></table:table-cell>"
                        "</table:table-row></table:table>"),
        },
        {
            // A tag at the markup bound and past it.
            in_tag(limit::kMarkup + 1),
            in_tag(limit::kMarkup + 2),
            // Spelled-out spaces: a few bytes each for a million characters.
            ods_of_body("<table:table table:name=\"S\"><table:table-row>" +
                        repeated("<table:table-cell office:value-type=\"string\"><text:p>a<text:s "
                                 "text:c=\"1000000\"/>b</text:p></table:table-cell>",
                                 2000) +
                        "</table:table-row></table:table>"),
            // Many small tables.
            ods_of_body(repeated("<table:table table:name=\"t\"><table:table-row>" + cell +
                                     "</table:table-row></table:table>",
                                 5000)),
            // Text repeated over whole rows and columns.
            ods_of_body("<table:table table:name=\"R\"><table:table-row "
                        "table:number-rows-repeated=\"1048576\"><table:table-cell "
                        "table:number-columns-repeated=\"16384\" office:value-type=\"string\">"
                        "<text:p>x</text:p></table:table-cell></table:table-row></table:table>"),
            // Covered cells and many styled empty cells.
            ods_of_body("<table:table table:name=\"C\">" +
                        repeated("<table:table-row>" + cell +
                                     repeated("<table:covered-table-cell/><table:table-cell "
                                              "table:style-name=\"ce1\"/>",
                                              150) +
                                     "</table:table-row>",
                                 1500) +
                        "</table:table>"),
        },
    };
}

std::string docx_of(const std::string& body) {
    return zip({{"[Content_Types].xml", "<Types>wordprocessingml</Types>"},
                {"word/document.xml",
                 "<?xml version=\"1.0\"?><w:document><w:body>" + body + "</w:body></w:document>"}});
}

Shapes docx() {
    const std::string paragraph = "<w:p><w:r><w:t>Some text</w:t></w:r></w:p>";
    return joined(
        at_limits({docx_of, "<w:p><w:r><w:t>", "</w:t></w:r></w:p>", 5}),
        {{docx_of("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t "
                  "xml:space=\"preserve\">Title &amp; more</w:t></w:r></w:p><w:tbl><w:tr><w:tc>"
                  "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/></w:r></w:p></w:tc></w:tr>"
                  "</w:tbl>")},
         {
             docx_of(repeated(paragraph, 100000)),
             // One row of many empty cells, then many one-cell rows.
             docx_of("<w:tbl><w:tr>" + repeated("<w:tc/>", 100000) + "</w:tr>" +
                     repeated("<w:tr><w:tc>" + paragraph + "</w:tc></w:tr>", 20000) + "</w:tbl>"),
             // A document part just over the entry bound.
             docx_of(repeated(paragraph, limit::kEntryBytes / paragraph.size() + 10)),
             // Megabytes of one paragraph, of one cell, and of one tag.
             docx_of("<w:p><w:r><w:t>" + repeated("word ", 1200000) + "</w:t></w:r></w:p>"),
             docx_of("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>" + repeated("cell ", 1200000) +
                     "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"),
             docx_of("<w:p w:rsid=\"" + repeated("a", 2000000) + "\">" + paragraph + "</w:p>"),
         }});
}

std::string odt_of(const std::string& body) {
    return zip({{"mimetype", "application/vnd.oasis.opendocument.text", 0},
                {"content.xml", "<office:document-content><office:body><office:text>" + body +
                                    "</office:text></office:body></office:document-content>"}});
}

Shapes odt() {
    return joined(
        at_limits({odt_of, "<text:p>", "</text:p>", 4}),
        {{
             odt_of("<text:h text:outline-level=\"1\">Head</text:h><text:p>one<text:s "
                    "text:c=\"3\"/>two<text:tab/><text:line-break/></text:p><text:list>"
                    "<text:list-item><text:p>item</text:p></text:list-item></text:list>"
                    "<table:table><table:table-row><table:table-cell><text:p>c</text:p>"
                    "</table:table-cell></table:table-row></table:table>"),
             odt_of("<table:table><table:table-row>" +
                    repeated("<table:table-cell table:number-columns-repeated=\"16384\"/>", 1000) +
                    "</table:table-row></table:table>"),
         },
         {
             odt_of(repeated("<text:p>a<text:s text:c=\"1000000\"/></text:p>", 20000)),
             odt_of(repeated("<text:p>Some <text:span>text</text:span></text:p>", 100000)),
             // Megabytes of one paragraph.
             odt_of("<text:p>" + repeated("word ", 1200000) + "</text:p>"),
         }});
}

std::string slide(const std::string& paragraphs) {
    return "<p:sld><p:cSld><p:spTree><p:sp><p:txBody>" + paragraphs +
           "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

Shapes pptx() {
    const std::string paragraph = "<a:p><a:r><a:t>Slide text</a:t></a:r></a:p>";
    std::vector<ZipEntry> base = {
        {"[Content_Types].xml", "<Types>presentationml</Types>"},
        {"ppt/presentation.xml", "<p:presentation/>"},
    };
    auto deck = base;
    deck.push_back({"ppt/slides/slide1.xml", slide(paragraph)});
    deck.push_back({"ppt/slides/_rels/slide1.xml.rels",
                    "<Relationships><Relationship Id=\"rId2\" Type=\"http://schemas."
                    "openxmlformats.org/officeDocument/2006/relationships/notesSlide\" "
                    "Target=\"../notesSlides/notesSlide1.xml\"/></Relationships>"});
    deck.push_back({"ppt/notesSlides/notesSlide1.xml",
                    "<p:notes><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>note</a:t></a:r>"
                    "</a:p></p:txBody></p:sp></p:spTree></p:cSld></p:notes>"});
    auto many = base;
    for (int i = 1; i <= 500; ++i)
        many.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", slide(paragraph)});
    auto long_slide = base;
    long_slide.push_back({"ppt/slides/slide1.xml", slide(repeated(paragraph, 150000))});
    // Megabytes of one run, and of the notes.
    auto long_run = deck;
    long_run[2].data() =
        slide("<a:p><a:r><a:t>" + repeated("word ", 1200000) + "</a:t></a:r></a:p>");
    auto long_notes = deck;
    long_notes[4].data() =
        "<p:notes><a:p><a:r><a:t>" + repeated("note ", 1200000) + "</a:t></a:r></a:p></p:notes>";
    // Slides one past as many as a document may read whole.
    auto budget = base;
    for (std::size_t i = 1; i <= limit::kEntriesPerDocument + 1; ++i)
        budget.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", slide(paragraph)});
    const auto one_slide = [&](const std::string& body) {
        auto one = base;
        one.push_back({"ppt/slides/slide1.xml", slide(body)});
        return zip(one);
    };
    return joined(
        at_limits({one_slide, "<a:p><a:r><a:t>", "</a:t></a:r></a:p>", 8}),
        {{zip(deck), zip(budget)}, {zip(many), zip(long_slide), zip(long_run), zip(long_notes)}});
}

std::string odp_of(const std::string& pages) {
    return zip(
        {{"mimetype", "application/vnd.oasis.opendocument.presentation", 0},
         {"content.xml", "<office:document-content><office:body><office:presentation>" + pages +
                             "</office:presentation></office:body></office:document-content>"}});
}

Shapes odp() {
    const std::string page =
        "<draw:page draw:name=\"a\"><draw:frame><draw:text-box><text:p>Hello</text:p>"
        "</draw:text-box></draw:frame><presentation:notes><text:p>n</text:p></presentation:notes>"
        "</draw:page>";
    const auto one_page = [](const std::string& body) {
        return odp_of("<draw:page>" + body + "</draw:page>");
    };
    return joined(
        at_limits({one_page, "<text:p>", "</text:p>", 5}),
        {{odp_of(page)},
         {odp_of(repeated(page, 20000)),
          odp_of("<draw:page><draw:frame><draw:text-box>" +
                 repeated("<text:p>a<text:s text:c=\"1000000\"/></text:p>", 5000) +
                 "</draw:text-box></draw:frame></draw:page>"),
          // Megabytes of one paragraph.
          odp_of("<draw:page><text:p>" + repeated("word ", 1200000) + "</text:p></draw:page>")}});
}

Shapes xls() {
    const std::vector<doctext_fixture::SheetSpec> plan = {
        {"Notes", {}},
        {"Plan", {{"Task", "Due", "Cost"}, {"Ship", "30000", "12.5"}, {"Review", "TRUE", "#N/A"}}}};
    const std::vector<std::string> row = {std::string(5000, 'x'), std::string(5000, 'y'), "z"};
    Shapes out;
    out.fuzzed = legacy_workbook_shapes();
    out.fuzzed.push_back(doctext_fixture::xls_of(plan));
    // Strings long enough to go on in continuation records.
    out.fuzzed.push_back(doctext_fixture::xls_of({{"Long", {row, {"z", "12"}}}}));
    return out;
}

std::string biff_record(std::uint16_t type, const std::string& data) {
    std::string out;
    doctext_fixture::put_record(out, type, data);
    return out;
}

}  // namespace

std::string default_controls() {
    return std::string(kControlSets[0]);
}

void write_document_seeds(const SeedDirs& dirs) {
    write_corpus(dirs, "xlsx", xlsx());
    write_corpus(dirs, "ods", ods());
    write_corpus(dirs, "docx", docx());
    write_corpus(dirs, "odt", odt());
    write_corpus(dirs, "pptx", pptx());
    write_corpus(dirs, "odp", odp());
    write_corpus(dirs, "xls", xls());
}

std::vector<std::string> legacy_workbook_shapes() {
    const std::string bof =
        biff_record(0x0809, std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0'));
    // Sheets whose streams lie past the end of the workbook stream.
    std::string sheets = bof;
    const std::string sheet = biff_record(0x0085, std::string("\xff\xff\xff\x7f\0\0\1\0s", 9));
    sheets += repeated(sheet, 60000) + biff_record(0x000A, "");
    // Empty shared strings, 3 bytes each, across CONTINUE records.
    std::string strings = bof;
    const std::size_t count = 200000;
    std::string first;
    doctext_fixture::put32(first, count);
    doctext_fixture::put32(first, count);
    std::size_t left = count;
    const std::size_t first_share = (8224 - 8) / 3;
    first += repeated(std::string("\0\0\0", 3), first_share);
    left -= first_share;
    strings += biff_record(0x00FC, first);
    while (left > 0) {
        const std::size_t take = std::min<std::size_t>(left, 8223 / 3);
        strings += biff_record(0x003C, repeated(std::string("\0\0\0", 3), take));
        left -= take;
    }
    strings += biff_record(0x000A, "");
    return {doctext_fixture::compound_file_of("Workbook", sheets),
            doctext_fixture::compound_file_of("Workbook", strings)};
}

}  // namespace korvel::fuzz
