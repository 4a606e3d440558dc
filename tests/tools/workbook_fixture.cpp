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
#include <zlib.h>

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
    std::fputs(
        "usage: workbook_fixture xlsx|ods|xls|bomb|zip|wide-docx OUT | rows|xls-rows N OUT | "
        "plain-docx BYTES OUT\n",
        stderr);
    return 2;
}
