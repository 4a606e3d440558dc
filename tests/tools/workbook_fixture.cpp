// Writes the workbooks the end-to-end tests and the bench read, with the
// unit tests' writers:
//
//   workbook_fixture xlsx|ods|xls OUT        a two-sheet workbook (Notes, Plan)
//   workbook_fixture zip OUT                 a ZIP archive of one text file
//   workbook_fixture rows N OUT              an xlsx of N rows of four columns
//   workbook_fixture bomb OUT                an xlsx whose sheet inflates to 1 GiB
//                                            while declaring 100 bytes
//   workbook_fixture xls-rows N OUT          an xls of N rows of four columns, in
//                                            sheets of 60,000
//   workbook_fixture wide-docx OUT           a Word table: one row of 320,000
//                                            cells, then 105,000 one-cell rows
//   workbook_fixture plain-docx BYTES OUT    Word paragraphs, BYTES of XML
//
// Shapes large teams' files take, and hostile ones, for the figures of the
// bench:
//   workbook_fixture export SHEETS ROWS COLS OUT       an xlsx export, shared
//                                                      strings and numbers
//   workbook_fixture ods-export SHEETS ROWS COLS OUT   the same as an ods
//   workbook_fixture styled ROWS OUT                   an xlsx whose rows run
//                                                      styled empty cells out
//                                                      to column 300
//   workbook_fixture listed-sheets N STRINGS OUT       an xlsx whose workbook
//                                                      part lists N sheets with
//                                                      no parts, beside STRINGS
//                                                      empty shared strings
//   workbook_fixture spaces-ods CELLS RUNS OUT         an ods whose cells each
//                                                      spell out RUNS runs of
//                                                      1024 spaces
//   workbook_fixture many-entries N OUT                a docx whose directory
//                                                      lists N empty entries
//   workbook_fixture xls-sheets N OUT                  an xls of N sheets that
//                                                      lie past its stream
//   workbook_fixture xls-strings N OUT                 an xls of N empty shared
//                                                      strings
//   workbook_fixture long-paragraph BYTES OUT          a docx of one paragraph
//                                                      of BYTES of words
//   workbook_fixture empty-paragraphs BYTES OUT        a docx of BYTES of empty
//                                                      paragraphs, then a
//                                                      sentence
//   workbook_fixture long-run-pptx BYTES OUT           a slide of one run of
//                                                      BYTES of words
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "doctext_workbook_fixture.h"

namespace {

using doctext_fixture::SheetSpec;

std::vector<SheetSpec> plan() {
    return {{"Notes", {}},
            {"Plan",
             {{"Quarterly budget"},
              {"Task", "Due date", "Owner", "Cost"},
              {"Ship", "30000", "Ana", "12.5"},
              {"Review", "45000", "Bo", "-7"}}}};
}

std::vector<SheetSpec> rows(std::size_t count) {
    // Four columns keep the sheet part of 50,000 rows under the 8 MiB entry cap.
    SheetSpec sheet{"Data", {{"Id", "Name", "Region", "Amount"}}};
    for (std::size_t i = 0; i < count; ++i) {
        sheet.rows.push_back({std::to_string(i + 1), "Customer " + std::to_string(i % 977),
                              i % 2 ? "North" : "South",
                              std::to_string(static_cast<double>(1000 + i * 7 % 5000) / 8)});
    }
    return {sheet};
}

// The rows of `rows(count)` over sheets of at most 60,000 rows, as a
// legacy workbook (whose row numbers stop at 65,535).
std::string xls_rows(std::size_t count) {
    const SheetSpec all = rows(count)[0];
    std::vector<SheetSpec> sheets;
    for (std::size_t at = 0; at < all.rows.size(); at += 60000) {
        const std::size_t end = std::min(all.rows.size(), at + 60000);
        sheets.push_back({"Data" + std::to_string(sheets.size() + 1),
                          {all.rows.begin() + static_cast<std::ptrdiff_t>(at),
                           all.rows.begin() + static_cast<std::ptrdiff_t>(end)}});
    }
    return doctext_fixture::xls_of(sheets);
}

std::string docx_of(const std::string& body) {
    return doctext_fixture::make_zip(
        {{"[Content_Types].xml", "<Types>wordprocessingml</Types>"},
         {"word/document.xml", "<w:document><w:body>" + body + "</w:body></w:document>"}});
}

// One row of empty cells and a last one with text, then rows of one cell:
// the width of the widest row against every row.
std::string wide_table() {
    std::string xml = "<w:tbl><w:tr>";
    for (int i = 0; i < 320000; ++i) xml += "<w:tc></w:tc>";
    xml += "<w:tc><w:t>x</w:t></w:tc></w:tr>";
    for (int i = 0; i < 105000; ++i) xml += "<w:tr><w:tc><w:t>r</w:t></w:tc></w:tr>";
    return docx_of(xml + "</w:tbl>");
}

std::string paragraphs(std::size_t bytes) {
    std::string xml;
    for (std::size_t i = 0; xml.size() < bytes; ++i)
        xml += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + "</w:t></w:r></w:p>";
    return docx_of(xml);
}

void put16(std::string& out, std::uint32_t v) {
    doctext_fixture::put16(out, v);
}
void put32(std::string& out, std::uint32_t v) {
    doctext_fixture::put32(out, v);
}

// A ZIP whose sheet entry is 1 GiB of spaces, deflated as it is written so
// the writer never holds it, and declared as 100 bytes.
int write_bomb(const char* path) {
    std::ofstream out(path, std::ios::binary);
    struct Entry {
        std::string name;
        std::string data;  // stored
        std::uint32_t offset = 0;
    };
    std::vector<Entry> parts = {
        {"[Content_Types].xml", "<Types>spreadsheetml</Types>"},
        {"xl/workbook.xml",
         "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/s.xml\"/></Relationships>"},
    };
    std::string central;
    std::uint32_t at = 0;
    auto header = [&](const std::string& name, std::uint16_t method, std::uint32_t crc,
                      std::uint32_t compressed, std::uint32_t size, std::uint32_t offset,
                      bool local) {
        std::string h;
        put32(h, local ? 0x04034b50 : 0x02014b50);
        if (!local) put16(h, 20);
        put16(h, 20);
        put16(h, 0);
        put16(h, method);
        put32(h, 0);
        put32(h, crc);
        put32(h, compressed);
        put32(h, size);
        put16(h, static_cast<std::uint32_t>(name.size()));
        put16(h, 0);
        if (!local) {
            put16(h, 0);
            put16(h, 0);
            put16(h, 0);
            put32(h, 0);
            put32(h, offset);
        }
        return h + name;
    };
    for (auto& part : parts) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(part.data.data()), part.data.size()));
        const std::string local =
            header(part.name, 0, crc, part.data.size(), part.data.size(), 0, true);
        out << local << part.data;
        central += header(part.name, 0, crc, part.data.size(), part.data.size(), at, false);
        at += local.size() + part.data.size();
    }
    // The sheet: compressed size patched once known.
    const std::string name = "xl/worksheets/s.xml";
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string compressed;
    const std::string chunk(1 << 20, ' ');
    std::vector<unsigned char> buffer(1 << 16);
    for (int i = 0; i < 1024; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z.avail_in = static_cast<uInt>(chunk.size());
        const int flush = i == 1023 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            compressed.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const std::string local =
        header(name, 8, 0, static_cast<std::uint32_t>(compressed.size()), 100, 0, true);
    out << local << compressed;
    central += header(name, 8, 0, static_cast<std::uint32_t>(compressed.size()), 100, at, false);
    at += local.size() + compressed.size();
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, 4);
    put16(end, 4);
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, at);
    put16(end, 0);
    out << central << end;
    return out ? 0 : 1;
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// At least BYTES of one piece repeated: a part of megabytes in a few
// kilobytes.
std::string repeat_to(std::string_view piece, std::size_t bytes) {
    return repeated(piece, (bytes + piece.size() - 1) / piece.size());
}

// One paragraph of BYTES of words, or BYTES of empty paragraphs and one
// with a sentence.
std::string inflating_docx(std::string_view shape, std::size_t bytes) {
    if (shape == "long-paragraph")
        return docx_of("<w:p><w:r><w:t>" + repeat_to("word ", bytes) + "</w:t></w:r></w:p>");
    return docx_of(repeat_to("<w:p/>", bytes) +
                   "<w:p><w:r><w:t>The one paragraph with text, after all the empty "
                   "ones.</w:t></w:r></w:p>");
}

// A slide whose one run is BYTES of words.
std::string long_run_pptx(std::size_t bytes) {
    return doctext_fixture::make_zip(
        {{"[Content_Types].xml", "<Types>presentationml</Types>"},
         {"ppt/presentation.xml", "<p:presentation/>"},
         {"ppt/slides/slide1.xml", "<p:sld><p:txBody><a:p><a:r><a:t>" + repeat_to("word ", bytes) +
                                       "</a:t></a:r></a:p></p:txBody></p:sld>"}});
}

// Rows as an export writes them: an id, names and regions from a few
// hundred values, amounts, dates; `cols` columns in all.
std::vector<SheetSpec> export_sheets(std::size_t sheets, std::size_t rows, std::size_t cols) {
    std::vector<SheetSpec> out;
    for (std::size_t s = 0; s < sheets; ++s) {
        SheetSpec sheet{"Sheet" + std::to_string(s + 1), {}};
        std::vector<std::string> header;
        for (std::size_t c = 0; c < cols; ++c) header.push_back("Column " + std::to_string(c + 1));
        sheet.rows.push_back(header);
        for (std::size_t r = 0; r < rows; ++r) {
            std::vector<std::string> row;
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t v = r * 31 + c * 7;
                switch (c % 4) {
                    case 0:
                        row.push_back(std::to_string(r + 1));
                        break;
                    case 1:
                        row.push_back("Customer " + std::to_string(v % 977));
                        break;
                    case 2:
                        row.push_back(v % 3 ? "North region" : "South region");
                        break;
                    default:
                        row.push_back(std::to_string(1000 + v % 5000) + ".25");
                        break;
                }
            }
            sheet.rows.push_back(row);
        }
        out.push_back(std::move(sheet));
    }
    return out;
}

std::string styled(std::size_t rows) {
    std::string sheet = "<worksheet><sheetData>";
    for (std::size_t r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>Item " + n +
                 "</t></is></c><c r=\"B" + n + "\"><v>" + n + "</v></c>";
        for (std::size_t c = 2; c < 300; ++c)
            sheet += "<c r=\"" + doctext_fixture::column_name(c) + n + "\" s=\"1\"/>";
        sheet += "</row>";
    }
    return doctext_fixture::make_zip(
        {{"xl/workbook.xml",
          "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/s.xml\"/></Relationships>"},
         {"xl/worksheets/s.xml", sheet + "</sheetData></worksheet>"}});
}

std::string listed_sheets(std::size_t sheets, std::size_t strings) {
    std::vector<doctext_fixture::ZipEntry> entries = {
        {"[Content_Types].xml", "<Types>spreadsheetml</Types>"},
        {"xl/workbook.xml",
         "<workbook><sheets>" + repeated("<sheet/>", sheets) + "</sheets></workbook>"}};
    if (strings > 0)
        entries.push_back(
            {"xl/sharedStrings.xml", "<sst>" + repeated("<si/>", strings) + "</sst>"});
    return doctext_fixture::make_zip(entries);
}

std::string spaces_ods(std::size_t cells, std::size_t runs) {
    const std::string cell = "<table:table-cell office:value-type=\"string\"><text:p>Spaced notes" +
                             repeated("<text:s text:c=\"1024\"/>", runs) +
                             "end</text:p></table:table-cell>";
    return doctext_fixture::make_zip(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true},
         {"content.xml",
          "<office:document-content><office:body><office:spreadsheet><table:table "
          "table:name=\"S\"><table:table-row>" +
              repeated(cell, cells) +
              "</table:table-row></table:table></office:spreadsheet></office:body>"
              "</office:document-content>"}});
}

std::uint32_t get32(const std::string& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(in[at + i]);
    return v;
}

// Local headers and directory records of `count` empty stored entries
// behind a Word document's two parts, written as they go.
int write_many_entries(const char* path, std::size_t count) {
    std::ofstream out(path, std::ios::binary);
    const std::string head = doctext_fixture::make_zip(
        {{"[Content_Types].xml", "<Types>wordprocessingml</Types>", true},
         {"word/document.xml",
          "<w:document><w:body><w:p><w:r><w:t>Hello there, reader</w:t></w:r></w:p>"
          "</w:body></w:document>",
          true}});
    // The two parts' local entries, then the rest; their directory records
    // are taken from the archive written above.
    const std::size_t end_at = head.rfind("PK\x05\x06");
    const std::uint32_t directory_at = get32(head, end_at + 16);
    out << head.substr(0, directory_at);
    std::string directory = head.substr(directory_at, end_at - directory_at);
    std::uint32_t at = directory_at;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "e/" + std::to_string(i);
        std::string local;
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, 0);
        put16(local, 0);
        put32(local, 0);
        put32(local, 0);
        put32(local, 0);
        put32(local, 0);
        put16(local, static_cast<std::uint32_t>(name.size()));
        put16(local, 0);
        out << local << name;
        std::string record;
        put32(record, 0x02014b50);
        put16(record, 20);
        put16(record, 20);
        put16(record, 0);
        put16(record, 0);
        put32(record, 0);
        put32(record, 0);
        put32(record, 0);
        put32(record, 0);
        put16(record, static_cast<std::uint32_t>(name.size()));
        for (int z = 0; z < 4; ++z) put16(record, 0);
        put32(record, 0);
        put32(record, at);
        directory += record + name;
        at += static_cast<std::uint32_t>(local.size() + name.size());
    }
    const std::size_t total = count + 2;
    std::string end;
    if (total >= 0xFFFF) {
        // The counts overflow the end record: its ZIP64 form and locator
        // carry them, as archivers write them.
        const std::uint64_t record_at = at + directory.size();
        const auto put64 = [&](std::uint64_t v) {
            put32(end, static_cast<std::uint32_t>(v));
            put32(end, static_cast<std::uint32_t>(v >> 32));
        };
        put32(end, 0x06064b50);
        put64(44);
        put16(end, 45);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(total);
        put64(total);
        put64(directory.size());
        put64(at);
        put32(end, 0x07064b50);
        put32(end, 0);
        put64(record_at);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(std::min<std::size_t>(total, 0xFFFF)));
    put16(end, static_cast<std::uint32_t>(std::min<std::size_t>(total, 0xFFFF)));
    put32(end, static_cast<std::uint32_t>(directory.size()));
    put32(end, at);
    put16(end, 0);
    out << directory << end;
    return out ? 0 : 1;
}

std::string biff_record(std::uint16_t type, const std::string& data) {
    std::string out;
    doctext_fixture::put_record(out, type, data);
    return out;
}

std::string xls_listed_sheets(std::size_t count) {
    const std::string bof =
        biff_record(0x0809, std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0'));
    const std::string sheet = biff_record(0x0085, std::string("\xff\xff\xff\x7f\0\0\1\0s", 9));
    return doctext_fixture::compound_file_of(
        "Workbook", bof + repeated(sheet, count) + biff_record(0x000A, ""));
}

std::string xls_empty_strings(std::size_t count) {
    std::string stream =
        biff_record(0x0809, std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0'));
    std::string first;
    put32(first, static_cast<std::uint32_t>(count));
    put32(first, static_cast<std::uint32_t>(count));
    const std::size_t first_share = std::min<std::size_t>(count, (8224 - 8) / 3);
    first += repeated(std::string("\0\0\0", 3), first_share);
    stream += biff_record(0x00FC, first);
    for (std::size_t left = count - first_share; left > 0;) {
        const std::size_t take = std::min<std::size_t>(left, 8223 / 3);
        stream += biff_record(0x003C, repeated(std::string("\0\0\0", 3), take));
        left -= take;
    }
    return doctext_fixture::compound_file_of("Workbook", stream + biff_record(0x000A, ""));
}

int write(const char* path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (argc == 3 && kind == "xlsx") return write(argv[2], doctext_fixture::xlsx_of(plan()));
    if (argc == 3 && kind == "ods") return write(argv[2], doctext_fixture::ods_of(plan()));
    if (argc == 3 && kind == "xls") return write(argv[2], doctext_fixture::xls_of(plan()));
    if (argc == 3 && kind == "bomb") return write_bomb(argv[2]);
    if (argc == 3 && kind == "zip")
        return write(argv[2], doctext_fixture::make_zip({{"notes.txt", "no office document"}}));
    if (argc == 3 && kind == "wide-docx") return write(argv[2], wide_table());
    if (argc == 4 && kind == "rows")
        return write(argv[3], doctext_fixture::xlsx_of(rows(std::stoul(argv[2]))));
    if (argc == 4 && kind == "xls-rows") return write(argv[3], xls_rows(std::stoul(argv[2])));
    if (argc == 4 && kind == "plain-docx") return write(argv[3], paragraphs(std::stoul(argv[2])));
    const auto count = [&](int at) { return static_cast<std::size_t>(std::stoull(argv[at])); };
    if (argc == 6 && kind == "export")
        return write(argv[5],
                     doctext_fixture::xlsx_of(export_sheets(count(2), count(3), count(4))));
    if (argc == 6 && kind == "ods-export")
        return write(argv[5], doctext_fixture::ods_of(export_sheets(count(2), count(3), count(4))));
    if (argc == 4 && kind == "styled") return write(argv[3], styled(count(2)));
    if (argc == 5 && kind == "listed-sheets")
        return write(argv[4], listed_sheets(count(2), count(3)));
    if (argc == 5 && kind == "spaces-ods") return write(argv[4], spaces_ods(count(2), count(3)));
    if (argc == 4 && kind == "many-entries") return write_many_entries(argv[3], count(2));
    if (argc == 4 && kind == "xls-sheets") return write(argv[3], xls_listed_sheets(count(2)));
    if (argc == 4 && kind == "xls-strings") return write(argv[3], xls_empty_strings(count(2)));
    if (argc == 4 && (kind == "long-paragraph" || kind == "empty-paragraphs"))
        return write(argv[3], inflating_docx(kind, count(2)));
    if (argc == 4 && kind == "long-run-pptx") return write(argv[3], long_run_pptx(count(2)));
    std::fputs(
        "usage: workbook_fixture xlsx|ods|xls|bomb|zip|wide-docx OUT | rows|xls-rows N OUT | "
        "plain-docx BYTES OUT | export|ods-export SHEETS ROWS COLS OUT | styled ROWS OUT | "
        "listed-sheets N STRINGS OUT | spaces-ods CELLS RUNS OUT | many-entries|xls-sheets|"
        "xls-strings N OUT | long-paragraph|empty-paragraphs|long-run-pptx BYTES OUT\n",
        stderr);
    return 2;
}
