// Legacy binary workbooks whose globals list far more than a sheet can use:
// sheets that can never be read and shared strings that show nothing cost
// a few bits each, not a copy each, and the shared strings are found
// wherever cells ask for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doctext/spreadsheet.h"
#include "doctext_expect.h"
#include "doctext_heap_limit.h"
#include "doctext_workbook_fixture.h"

namespace {

using doctext_fixture::put16;
using doctext_fixture::put32;
using doctext_fixture::put_record;
using doctext_fixture::SheetSpec;
using korvel::doctext::Extracted;
using korvel::doctext::ExtractedText;
using korvel::doctext::Limits;
namespace sheet = korvel::doctext::spreadsheet;

std::string bof() {
    std::string out;
    put_record(out, 0x0809, std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0'));
    return out;
}

std::string eof() {
    std::string out;
    put_record(out, 0x000A, "");
    return out;
}

// A BOUNDSHEET naming a sheet at `offset` (8-bit characters).
std::string boundsheet(std::uint32_t offset, const std::string& name) {
    std::string data;
    put32(data, offset);
    put16(data, 0);
    data += static_cast<char>(name.size());
    data += '\0';
    data += name;
    std::string out;
    put_record(out, 0x0085, data);
    return out;
}

// A LABEL cell holding its own text.
std::string label(std::uint32_t row, std::uint32_t column, const std::string& text) {
    std::string data;
    put16(data, row);
    put16(data, column);
    put16(data, 0);
    put16(data, static_cast<std::uint32_t>(text.size()));
    data += '\0';
    data += text;
    std::string out;
    put_record(out, 0x0204, data);
    return out;
}

// A LABELSST cell showing shared string `index`.
std::string label_sst(std::uint32_t row, std::uint32_t column, std::uint32_t index) {
    std::string data;
    put16(data, row);
    put16(data, column);
    put16(data, 0);
    put32(data, index);
    std::string out;
    put_record(out, 0x00FD, data);
    return out;
}

// An SST record and its CONTINUE records holding `strings` (8-bit, each
// whole in one record), then `tail` bytes added to the last record as they
// are (a cut string, say).
std::string shared_strings(const std::vector<std::string>& strings, const std::string& tail = "") {
    std::vector<std::string> records(1);
    put32(records[0], static_cast<std::uint32_t>(strings.size()));
    put32(records[0], static_cast<std::uint32_t>(strings.size()));
    for (const auto& text : strings) {
        if (records.back().size() + 3 + text.size() > 8224) records.emplace_back();
        put16(records.back(), static_cast<std::uint32_t>(text.size()));
        records.back() += '\0';
        records.back() += text;
    }
    records.back() += tail;
    std::string out;
    put_record(out, 0x00FC, records[0]);
    for (std::size_t i = 1; i < records.size(); ++i) put_record(out, 0x003C, records[i]);
    return out;
}

// A workbook stream: `globals` (BOUNDSHEETs with offset 0 for the sheets,
// SSTs), then one substream per sheet of `cells` records; each BOUNDSHEET
// that names offset 0 is pointed at its sheet in order.
std::string stream_of(const std::string& globals, const std::vector<std::string>& sheets) {
    std::string out = bof() + globals + eof();
    std::vector<std::size_t> to_set;
    for (std::size_t at = 0; at + 8 <= out.size();) {
        const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(out[at]) |
                                                     static_cast<unsigned char>(out[at + 1]) << 8);
        const std::size_t length =
            static_cast<unsigned char>(out[at + 2]) | static_cast<unsigned char>(out[at + 3]) << 8;
        if (type == 0x0085 && out.compare(at + 4, 4, std::string(4, '\0')) == 0)
            to_set.push_back(at + 4);
        at += 4 + length;
    }
    for (std::size_t i = 0; i < sheets.size() && i < to_set.size(); ++i) {
        doctext_fixture::set32(out, to_set[i], static_cast<std::uint32_t>(out.size()));
        out += bof() + sheets[i] + eof();
    }
    return out;
}

std::string xls(const std::string& globals, const std::vector<std::string>& sheets) {
    return doctext_fixture::compound_file_of("Workbook", stream_of(globals, sheets));
}

// The workbook read with at most `heap` bytes of heap held at once; none
// when reading needed more.
std::optional<Extracted<ExtractedText>> read_within(std::size_t heap, const std::string& document,
                                                    const Limits& limits = {}) {
    try {
        const doctext_fixture::HeapLimit limit(heap);
        return sheet::workbook(document, limits);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

TEST(XlsBounds, SheetsThatCannotBeReadOrShownAreNotListed) {
    const std::string cells = label(0, 0, "a") + label(0, 1, "b");
    // Sheets past the stream, before and after one that is there.
    std::string past;
    for (int i = 0; i < 100000; ++i) past += boundsheet(0xFFFFFF00, "Gone");
    const std::string gone = xls(past + boundsheet(0, "Real") + past, {cells});
    // Many sheets that start in one place: only the first is read.
    std::string same;
    const auto sheet_at = static_cast<std::uint32_t>(bof().size() + 200000 * 16 + eof().size());
    for (int i = 0; i < 200000; ++i) same += boundsheet(sheet_at, "Twin");
    const std::string twins =
        doctext_fixture::compound_file_of("Workbook", bof() + same + eof() + bof() + cells + eof());
    // Sheets at many places in the stream (a zero-filled stretch, so each
    // one is empty), far more than the output cap can show the headings of.
    std::string spread;
    const std::uint32_t first = static_cast<std::uint32_t>(bof().size()) + 200000 * 13 +
                                static_cast<std::uint32_t>(eof().size());
    for (std::uint32_t i = 0; i < 200000; ++i) spread += boundsheet(first + i, "S");
    std::string spread_stream = bof() + spread + eof();
    spread_stream.resize(spread_stream.size() + 200000, '\0');
    Limits small;
    small.max_output_chars = 100;
    std::string headings;
    for (int i = 0; i < 20; ++i) headings += "## S\n";
    const struct {
        const char* name;
        std::string document;
        Limits limits;
        doctext_fixture::Expected want;
    } cases[] = {
        {"past the stream", gone, {}, {"## Real\n| a | b |\n| --- | --- |\n\n"}},
        {"one place", twins, {}, {"## Twin\n| a | b |\n| --- | --- |\n\n"}},
        // Twenty headings fill the output; the 21st is begun and cut.
        {"past the output",
         doctext_fixture::compound_file_of("Workbook", spread_stream),
         small,
         {headings, std::nullopt, true, 21}},
    };
    for (const auto& c : cases) {
        // Far less than a name or an offset per sheet listed.
        auto read = read_within(1 << 20, c.document, c.limits);
        if (!read) {
            ADD_FAILURE() << c.name << ": out of memory";
            continue;
        }
        doctext_fixture::expect_extracted(*read, c.want, "sheets", c.name);
    }
}

// A file of 4,096-byte sectors shorter than its header sector is no
// workbook, whatever its header says.
TEST(XlsBounds, AFileShorterThanItsHeaderSectorIsRefused) {
    std::string document = doctext_fixture::compound_file_of("Workbook", bof() + eof());
    document[0x1E] = 12;                 // sector shift: 4,096-byte sectors
    document.replace(0x2C, 4, 4, '\0');  // no allocation table sectors to look for
    document.resize(600);
    auto read = sheet::workbook(document, {});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(),
              korvel::doctext::ExtractError::parse_failed("spreadsheet").message());
}

TEST(XlsBounds, EmptySharedStringsCostNoCopyEach) {
    std::vector<std::string> strings(500000);
    strings.push_back("last");
    const std::string document =
        xls(boundsheet(0, "S") + shared_strings(strings),
            {label_sst(0, 0, 500000) + label(0, 1, "b") + label_sst(1, 0, 7) +
             label_sst(1, 1, 500001) + label_sst(2, 0, 0xFFFFFFFF)});
    auto read = read_within(1 << 20, document);
    ASSERT_TRUE(read) << "out of memory";
    doctext_fixture::expect_extracted(*read, {"## S\n| last | b |\n| --- | --- |\n\n"}, "sheets",
                                      "empty strings");
}

// Strings long enough to be cut across CONTINUE records, shown out of
// their order and more than once: the legacy workbook reads as the same
// data in an Office Open XML workbook does.
TEST(XlsSharedStrings, FoundInAnyOrder) {
    std::vector<std::string> first_row;
    for (int i = 0; i < 100; ++i)
        first_row.push_back("t" + std::to_string(i) + std::string(250, 'x'));
    const std::vector<std::string> again = {first_row[99], first_row[0],  first_row[64],
                                            first_row[31], first_row[32], first_row[33]};
    const std::vector<SheetSpec> sheets = {{"One", {first_row, again}}, {"Two", {again}}};
    Limits limits;
    limits.max_output_chars = 10000000;
    auto want = sheet::workbook(doctext_fixture::xlsx_of(sheets), limits);
    ASSERT_TRUE(want);
    auto got = sheet::workbook(doctext_fixture::xls_of(sheets), limits);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, want->text);
    EXPECT_FALSE(got->truncated);
}

// A string cut short ends its table; the strings of a later SST record are
// numbered on after the ones read.
TEST(XlsSharedStrings, TablesNumberOnFromOneToTheNext) {
    std::vector<std::string> a;
    std::vector<std::string> b;
    for (int i = 0; i < 40; ++i) {
        a.push_back("a" + std::to_string(i));
        b.push_back("b" + std::to_string(i));
    }
    // Declares ten characters and holds two.
    const std::string cut = std::string("\x0A\x00\x00", 3) + "zz";
    std::string cells;
    const std::uint32_t shown[] = {79, 40, 32, 39, 0, 64, 80};
    for (std::uint32_t i = 0; i < std::size(shown); ++i) cells += label_sst(i, 0, shown[i]);
    cells += label(0, 1, "x");
    auto got = sheet::workbook(
        xls(boundsheet(0, "S") + shared_strings(a, cut) + shared_strings(b), {cells}), {});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text,
              "## S\n| b39 | x |\n| --- | --- |\n| b0 |  |\n| a32 |  |\n| a39 |  |\n| a0 |  |\n"
              "| b24 |  |\n\n");
}

}  // namespace
