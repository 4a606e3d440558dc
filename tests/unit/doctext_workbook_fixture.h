// Writes workbooks for the spreadsheet tests: Office Open XML and
// OpenDocument through the ZIP fixture, and legacy binary workbooks through
// a small compound-file and BIFF8 writer of the tests' own.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "doctext_zip_fixture.h"

namespace doctext_fixture {

// A cell that reads whole as a number is written as one; anything else as
// text; an empty cell is left out.
struct SheetSpec {
    // Used as it stands for the sheet's heading name; the .xls writer stores its length in one
    // byte, so a name there must stay within 255 bytes.
    std::string name;
    // A cell's place is its position here: rows[0][1] is B1. Rows may differ in length.
    std::vector<std::vector<std::string>> rows;
};

// The whole text must be consumed: "12a" stops at the 'a' and gives false, though `value` then
// holds 12, so use `value` only after true. A leading space or plus sign also makes the text no
// number.
inline bool as_number(const std::string& text, double& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Serves both element text and attribute values; the attributes written here are in double quotes,
// so an apostrophe can stay as it is.
inline std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

inline std::string column_name(std::size_t column) {
    std::string name;
    // Letters have no zero digit, hence the shift to counting from 1 and the minus 1 at each step.
    // Column 25 gives "Z"; column 26 becomes 27, yields 'A', then 26 / 26 = 1 yields another 'A':
    // "AA".
    for (++column; column > 0; column = (column - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
    return name;
}

// The index of a shared string, each text listed once as writers do.
struct SharedStrings {
    // A text's position here is the number that cells store, so entries must not be reordered or
    // removed once handed out.
    std::vector<std::string> texts;
    std::map<std::string, std::size_t> index;
    std::size_t of(const std::string& text) {
        // emplace leaves an existing entry alone, so a repeated text returns its first number; a
        // new one gets the current size, which is where push_back then puts it.
        auto [at, added] = index.emplace(text, texts.size());
        if (added) texts.push_back(text);
        return at->second;
    }
};

// The sheet part of an Office Open XML workbook; text goes to `strings`.
inline std::string xlsx_sheet(const SheetSpec& sheet, SharedStrings& strings) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"http://schemas."
        "openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        xml += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
            const std::string& text = sheet.rows[r][c];
            // The column count still advances past an empty cell, so the next one keeps its own
            // reference: {"", "x"} writes just B1.
            if (text.empty()) continue;
            const std::string ref = column_name(c) + std::to_string(r + 1);
            double number = 0;
            if (as_number(text, number)) {
                // No escaping is needed, since text that parses whole as a number holds no markup
                // characters.
                xml += "<c r=\"" + ref + "\"><v>" + text + "</v></c>";
            } else {
                // t="s" marks the value as a position in the shared string table, not as the text
                // itself.
                xml += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(strings.of(text)) +
                       "</v></c>";
            }
        }
        xml += "</row>";
    }
    return xml + "</sheetData></worksheet>";
}

inline std::string xlsx_of(const std::vector<SheetSpec>& sheets) {
    std::vector<ZipEntry> entries;
    entries.push_back(
        {"[Content_Types].xml",
         "<Types><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
         "PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
         "</Types>"});
    std::string book =
        "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships\"><sheets>";
    std::string rels = "<Relationships>";
    SharedStrings strings;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // One number ties the parts together: the workbook's r:id "rId1" leads through the
        // relationships to worksheets/s1.xml, the entry added below.
        const std::string n = std::to_string(i + 1);
        book += "<sheet name=\"" + xml_escaped(sheets[i].name) + "\" sheetId=\"" + n +
                "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/s" + n + ".xml\"/>";
        entries.push_back({"xl/worksheets/s" + n + ".xml", xlsx_sheet(sheets[i], strings)});
    }
    entries.push_back({"xl/workbook.xml", book + "</sheets></workbook>"});
    rels +=
        "<Relationship Id=\"rIdStrings\" Type=\"http://schemas.openxmlformats.org/"
        "officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    entries.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
    std::string shared = "<sst>";
    // This has to come after the loop over the sheets, because xlsx_sheet fills `strings` as it
    // writes cells.
    for (const auto& text : strings.texts) shared += "<si><t>" + xml_escaped(text) + "</t></si>";
    entries.push_back({"xl/sharedStrings.xml", shared + "</sst>"});
    return make_zip(entries);
}

// One OpenDocument cell, repeated `count` times.
inline std::string ods_cell(const std::string& text, std::size_t count) {
    const std::string repeat =
        count > 1 ? " table:number-columns-repeated=\"" + std::to_string(count) + "\"" : "";
    double number = 0;
    // An empty cell is still written, since OpenDocument cells carry no reference and are placed
    // by counting those before them.
    if (text.empty()) return "<table:table-cell" + repeat + "/>";
    if (as_number(text, number))
        return "<table:table-cell" + repeat + " office:value-type=\"float\" office:value=\"" +
               text + "\"><text:p>" + text + "</text:p></table:table-cell>";
    return "<table:table-cell" + repeat + " office:value-type=\"string\"><text:p>" +
           xml_escaped(text) + "</text:p></table:table-cell>";
}

// An OpenDocument spreadsheet; equal cells side by side and equal rows one
// under another are written once with a repeat count, and every table
// ends, as real files do, with a row repeated a million times over 16384
// empty columns.
inline std::string ods_of(const std::vector<SheetSpec>& sheets) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content><office:body>"
        "<office:spreadsheet>";
    for (const auto& sheet : sheets) {
        xml += "<table:table table:name=\"" + xml_escaped(sheet.name) + "\">";
        for (std::size_t r = 0; r < sheet.rows.size();) {
            // Counts the run of equal rows from r on; the loop then steps over the run. Rows A, A,
            // B become A with a repeat of 2, then B.
            std::size_t rows = 1;
            while (r + rows < sheet.rows.size() && sheet.rows[r + rows] == sheet.rows[r]) ++rows;
            const auto& row = sheet.rows[r];
            xml += rows > 1 ? "<table:table-row table:number-rows-repeated=\"" +
                                  std::to_string(rows) + "\">"
                            : "<table:table-row>";
            for (std::size_t c = 0; c < row.size();) {
                std::size_t same = 1;
                while (c + same < row.size() && row[c + same] == row[c]) ++same;
                xml += ods_cell(row[c], same);
                c += same;
            }
            // Trailing empty cells follow the data in each row, so a reader has to drop them
            // rather than show 16000 blank columns.
            xml += "<table:table-cell table:number-columns-repeated=\"16000\"/></table:table-row>";
            r += rows;
        }
        // Expanded literally, this one element would be 1048000 x 16384 cells, over 17 thousand
        // million, so a reader must skip the repeat without building it.
        xml +=
            "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell "
            "table:number-columns-repeated=\"16384\"/></table:table-row></table:table>";
    }
    xml += "</office:spreadsheet></office:body></office:document-content>";
    // The mimetype entry goes first, where OpenDocument packages keep it.
    return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true},
                     {"content.xml", xml}});
}

// ---------------------------------------------------------------------------
// Legacy binary workbooks.

inline void put16(std::string& out, std::uint32_t v) {
    // Low byte first, and bits above 16 are dropped: 0xFFFE is written as FE FF.
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
inline void put_record(std::string& out, std::uint16_t type, const std::string& data) {
    // A record is a 4-byte header, type then data length, followed by the data. The length has 16
    // bits and is not checked, so callers split long data themselves.
    put16(out, type);
    put16(out, static_cast<std::uint32_t>(data.size()));
    out += data;
}
// Overwrites four bytes in place, low byte first; the string must already reach at + 4. As the
// length stays the same, positions noted earlier remain valid.
inline void set32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The BIFF8 "Workbook" stream: globals with BOUNDSHEET and SST (its strings
// split across a CONTINUE record in the middle of a string), then one
// substream per sheet of LABELSST, NUMBER, RK and BOOLERR records.
inline std::string biff8_stream(const std::vector<SheetSpec>& sheets) {
    SharedStrings strings;
    std::string out;
    // The explicit length keeps the zero bytes, at which a plain string literal would end.
    put_record(out, 0x0809, std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0'));
    std::vector<std::size_t> offset_at;
    for (const auto& sheet : sheets) {
        // Four zero bytes hold the place of the sheet's stream offset, which isn't known until its
        // substream is written.
        std::string data(4, '\0');
        data += std::string("\x00\x00", 2);
        data += static_cast<char>(sheet.name.size());
        data += '\0';  // 8-bit characters
        data += sheet.name;
        // Taken before the record is added: skipping its 4-byte header lands on the offset field.
        // The opening record takes 20 bytes, so the first sheet's field is at 24.
        offset_at.push_back(out.size() + 4);
        put_record(out, 0x0085, data);
    }
    // The string table precedes the sheets, so the texts are gathered in a pass of their own. The
    // test must agree with the cell loop below; a text first met there would get a number past the
    // end of the written table.
    for (const auto& sheet : sheets)
        for (const auto& row : sheet.rows)
            for (const auto& text : row) {
                double number = 0;
                if (!text.empty() && !as_number(text, number) && text != "TRUE" && text != "#N/A")
                    strings.of(text);
            }
    // Records hold at most 8224 bytes: the strings go on in CONTINUE
    // records. A string cut inside its characters goes on after a flags
    // byte; the first string of three or more characters is always cut so.
    std::vector<std::string> records(1);
    put32(records[0], static_cast<std::uint32_t>(strings.texts.size()));
    put32(records[0], static_cast<std::uint32_t>(strings.texts.size()));
    bool forced = false;
    for (const auto& text : strings.texts) {
        // Four bytes are the length, the flags byte and at least one character, so a string's head
        // is not parted from its text. A record begun here starts with a new string and has no
        // leading flags byte.
        if (records.back().size() + 4 > 8224) records.emplace_back();
        put16(records.back(), static_cast<std::uint32_t>(text.size()));
        records.back() += '\0';
        std::size_t done = 0;
        while (done < text.size()) {
            std::size_t room = 8224 - records.back().size();
            // Leaving room for one character forces the cut: "abc" puts 'a' in this record and
            // "bc" in the next. `forced` then stops later strings from being cut this way.
            if (!forced && text.size() >= 3 && done == 0) room = 1;
            const std::size_t take = std::min(room, text.size() - done);
            records.back() += text.substr(done, take);
            done += take;
            if (done < text.size()) {
                forced = forced || room == 1;
                // The new record opens with the flags byte that a continued string needs, which
                // leaves 8223 bytes for characters.
                records.emplace_back(1, '\0');
            }
        }
    }
    put_record(out, 0x00FC, records[0]);
    // The CONTINUE records must directly follow the SST record, in order, as they are read as its
    // extension.
    for (std::size_t i = 1; i < records.size(); ++i) put_record(out, 0x003C, records[i]);
    put_record(out, 0x000A, "");

    for (std::size_t s = 0; s < sheets.size(); ++s) {
        // The substream starts at the current end of the stream, so that position goes into the
        // field kept free in this sheet's BOUNDSHEET record.
        set32(out, offset_at[s], static_cast<std::uint32_t>(out.size()));
        put_record(out, 0x0809, std::string("\x00\x06\x10\x00", 4) + std::string(12, '\0'));
        for (std::size_t r = 0; r < sheets[s].rows.size(); ++r) {
            for (std::size_t c = 0; c < sheets[s].rows[r].size(); ++c) {
                const std::string& text = sheets[s].rows[r][c];
                if (text.empty()) continue;
                std::string data;
                put16(data, static_cast<std::uint32_t>(r));
                put16(data, static_cast<std::uint32_t>(c));
                put16(data, 0);
                double number = 0;
                // Tested before the string case because the gathering pass left these two texts
                // out of the table.
                if (text == "TRUE" || text == "#N/A") {
                    // The second byte tells the kinds apart: 0 for a boolean, 1 for an error code.
                    data +=
                        text == "TRUE" ? std::string("\x01\x00", 2) : std::string("\x2A\x01", 2);
                    put_record(out, 0x0205, data);
                } else if (!as_number(text, number)) {
                    put32(data, static_cast<std::uint32_t>(strings.of(text)));
                    put_record(out, 0x00FD, data);
                } else if (number == static_cast<std::int32_t>(number) && number < (1 << 29) &&
                           number > -(1 << 29)) {
                    // An RK integer sits above two flag bits, and the 2 marks it as an integer: 5
                    // becomes 5 << 2 | 2 = 22. That leaves 30 bits with sign, hence the range
                    // check; other numbers are stored as full doubles.
                    put32(data,
                          static_cast<std::uint32_t>(static_cast<std::int32_t>(number)) << 2 | 2);
                    put_record(out, 0x027E, data);
                } else {
                    // The double's bits are copied unchanged and written low half first: 1.5 gives
                    // 0x00000000, then 0x3FF80000.
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &number, 8);
                    put32(data, static_cast<std::uint32_t>(bits));
                    put32(data, static_cast<std::uint32_t>(bits >> 32));
                    put_record(out, 0x0203, data);
                }
            }
        }
        put_record(out, 0x000A, "");
    }
    return out;
}

// A compound file of 512-byte sectors holding one stream, padded to the
// mini-stream cut-off so it lives in regular sectors. Allocation table
// sectors past the 109 the header lists are listed in DIFAT sectors.
inline std::string compound_file_of(const std::string& stream_name, std::string stream) {
    // A shorter stream would be looked for in the mini stream, which this file doesn't have. The
    // padded size is also the one recorded in the directory.
    if (stream.size() < 4096) stream.resize(4096, '\0');
    const std::size_t data_sectors = (stream.size() + 511) / 512;
    std::size_t fat_sectors = 1;
    std::size_t difat_sectors = 0;
    // The allocation table has to cover its own sectors too, so its size is found by growing it
    // until it fits. A sector holds 128 entries; eight data sectors need 1 + 0 + 1 + 8 = 10, so
    // one is enough.
    for (;;) {
        // A DIFAT sector lists 127 table sectors and keeps its last slot for a link, rounded up
        // here: 110 to 236 table sectors need one, 237 need two.
        difat_sectors = fat_sectors > 109 ? (fat_sectors - 109 + 126) / 127 : 0;
        if (fat_sectors * 128 >= fat_sectors + difat_sectors + 1 + data_sectors) break;
        ++fat_sectors;
    }
    // Sectors are numbered from just after the header, in the order allocation table, DIFAT,
    // directory, data. The numbers below all rest on this layout.
    const std::size_t directory_at = fat_sectors + difat_sectors;
    std::string header(512, '\0');
    std::memcpy(header.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    std::string fields;
    // Version, byte order and sector sizes: the 9 means 2^9 = 512-byte sectors, the 6 means
    // 64-byte mini sectors.
    put16(fields, 0x3E);
    put16(fields, 3);
    put16(fields, 0xFFFE);
    put16(fields, 9);
    put16(fields, 6);
    header.replace(0x18, fields.size(), fields);
    set32(header, 0x2C, static_cast<std::uint32_t>(fat_sectors));
    set32(header, 0x30, static_cast<std::uint32_t>(directory_at));
    set32(header, 0x38, 4096);
    set32(header, 0x3C, 0xFFFFFFFE);
    // The DIFAT sectors follow the table sectors, so the first one's number equals fat_sectors;
    // without any, the end-of-chain mark stands here.
    set32(header, 0x44, difat_sectors > 0 ? static_cast<std::uint32_t>(fat_sectors) : 0xFFFFFFFE);
    set32(header, 0x48, static_cast<std::uint32_t>(difat_sectors));
    for (std::size_t i = 0; i < 109; ++i)
        set32(header, 0x4C + 4 * i, i < fat_sectors ? static_cast<std::uint32_t>(i) : 0xFFFFFFFF);
    std::string difat;
    for (std::size_t d = 0; d < difat_sectors; ++d) {
        for (std::size_t i = 0; i < 127; ++i) {
            // Carries on where the header's list stops: the first DIFAT sector covers 109 to 235,
            // the second starts at 236.
            const std::size_t index = 109 + d * 127 + i;
            put32(difat, index < fat_sectors ? static_cast<std::uint32_t>(index) : 0xFFFFFFFF);
        }
        put32(difat,
              d + 1 < difat_sectors ? static_cast<std::uint32_t>(fat_sectors + d + 1) : 0xFFFFFFFE);
    }
    std::string fat;
    // One entry per sector, in file order: the table's own sectors and the DIFAT sectors get their
    // special marks, then the directory is a chain of one.
    for (std::size_t i = 0; i < fat_sectors; ++i) put32(fat, 0xFFFFFFFD);
    for (std::size_t i = 0; i < difat_sectors; ++i) put32(fat, 0xFFFFFFFC);
    put32(fat, 0xFFFFFFFE);
    const std::size_t first = directory_at + 1;
    // Each entry names the next sector of the stream. With one table sector and eight data
    // sectors, the data is in 2 to 9: entry 2 holds 3, and entry 9 ends the chain.
    for (std::size_t i = 0; i < data_sectors; ++i)
        put32(fat, i + 1 < data_sectors ? static_cast<std::uint32_t>(first + i + 1) : 0xFFFFFFFE);
    // Fills the last table sector with free-sector marks.
    fat.resize(fat_sectors * 512, '\xFF');
    // Room for four 128-byte entries; the two left zeroed count as unused.
    std::string directory(512, '\0');
    auto entry = [&](std::size_t index, const std::string& name, int type, std::uint32_t start,
                     std::uint32_t size, std::uint32_t child) {
        const std::size_t at = index * 128;
        // Names are UTF-16: ASCII characters go into the even bytes and the odd ones stay zero. A
        // name may have at most 31 characters, as the field is 64 bytes with its terminator.
        for (std::size_t i = 0; i < name.size(); ++i) directory[at + 2 * i] = name[i];
        // Length in bytes with the terminator: "Workbook" gives 2 * 9 = 18.
        directory[at + 0x40] = static_cast<char>(2 * (name.size() + 1));
        directory[at + 0x42] = static_cast<char>(type);
        set32(directory, at + 0x44, 0xFFFFFFFF);
        set32(directory, at + 0x48, 0xFFFFFFFF);
        set32(directory, at + 0x4C, child);
        set32(directory, at + 0x74, start);
        set32(directory, at + 0x78, size);
    };
    // The root's child is entry 1, the stream. Its own start and size are those of an absent mini
    // stream.
    entry(0, "Root Entry", 5, 0xFFFFFFFE, 0, 1);
    entry(1, stream_name, 2, static_cast<std::uint32_t>(first),
          static_cast<std::uint32_t>(stream.size()), 0xFFFFFFFF);
    // Fills the last sector, after the directory has recorded the size without this filling.
    stream.resize(data_sectors * 512, '\0');
    return header + fat + difat + directory + stream;
}

inline std::string xls_of(const std::vector<SheetSpec>& sheets) {
    // The sheet offsets count from the start of the stream, so wrapping it in sectors leaves them
    // valid.
    return compound_file_of("Workbook", biff8_stream(sheets));
}

}  // namespace doctext_fixture
