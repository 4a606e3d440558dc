// Files that LibreOffice and Gnumeric wrote (tests/fixtures/office, made by
// make.mjs there), read as `media text` reads them: by their bytes, with no
// type hint. Some cases change a file first, the way a damaged or unusual
// copy of it would be.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "doctext/extract.h"
#include "doctext_zip_fixture.h"

namespace {

using korvel::doctext::ExtractError;
using korvel::doctext::Limits;

std::string fixture(const std::string& name) {
    std::ifstream file(std::string(KORVEL_SOURCE_DIR) + "/tests/fixtures/office/" + name,
                       std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::size_t chars_of(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::size_t table_lines(const std::string& text) {
    std::istringstream lines(text);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += line.starts_with('|');
    return count;
}

struct Case {
    const char* name;
    const char* file;
    std::size_t max_chars = Limits{}.max_output_chars;
    std::function<std::string(std::string)> change = nullptr;
    // What the text must be whole, or else hold line by line.
    std::optional<std::string_view> text = std::nullopt;
    std::vector<std::string> lines = {};
    std::optional<std::size_t> table_lines = std::nullopt;
    std::optional<std::size_t> chars = std::nullopt;
    bool truncated = false;
    std::optional<ExtractError> error = std::nullopt;
};

// The workbook with 3,000 style relationships listed before its sheet's.
std::string with_style_relationships(std::string bytes) {
    auto entries = doctext_fixture::read_zip(bytes);
    for (auto& entry : entries) {
        if (entry.name != "xl/_rels/workbook.xml.rels") continue;
        std::string styles;
        for (int i = 0; i < 3000; ++i)
            styles += "<Relationship Id=\"rIdStyle" + std::to_string(i) +
                      "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships/styles\" Target=\"styles.xml\"/>";
        const std::size_t first = entry.data.find("<Relationship ");
        entry.data.insert(first, styles);
    }
    return doctext_fixture::make_zip(entries);
}

// The document with its text stored first, declaring a thousand bytes more
// than it holds: reading it runs into the entries that follow.
std::string with_short_stored_text(std::string bytes) {
    auto entries = doctext_fixture::read_zip(bytes);
    const auto text = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.name == "word/document.xml";
    });
    std::rotate(entries.begin(), text, text + 1);
    entries.front().stored = true;
    std::string archive = doctext_fixture::make_zip(entries);
    const auto declared = static_cast<std::uint32_t>(entries.front().data.size() + 1000);
    doctext_fixture::patch_headers(archive, 18, 20, declared, 4);  // compressed
    doctext_fixture::declare_size(archive, declared);
    return archive;
}

// The sheet of escapes.xlsx and escapes.ods.
constexpr std::string_view kEscapes =
    "## a_x0041_b & c\n| Key | Note |\n| --- | --- |\n| two lines | line1 line2 |\n"
    "| carriage | cr\rhere |\n| escape | x_x0041_y |\n| markup | <b> & \" |\n\n";

TEST(DoctextOfficeFiles, ReadWholeAndRight) {
    const Case cases[] = {
        {.name = "rich-text string cells, BIFF8 (Gnumeric)",
         .file = "rich-names.xls",
         .lines = {"## 名簿", "| 氏名 | 番号 |", "| 渡辺翔 | 1 |", "| 渡辺花子 | 4 |"},
         .table_lines = 42},
        {.name = "label and rich-text cells, BIFF7 in code page 1252 (Gnumeric)",
         .file = "rich-latin-biff7.xls",
         .text = "## Clients\n| Name | Balance |\n| --- | --- |\n| José Müller | 12 € |\n"
                 "| Zoë Ångström | “quoted” – 7 |\n| Plain name | ok |\n\n"},
        // A line feed is written as a space, a carriage return as it is.
        {.name = "character references and escapes (LibreOffice xlsx)",
         .file = "escapes.xlsx",
         .text = kEscapes},
        {.name = "character references (LibreOffice ods)", .file = "escapes.ods", .text = kEscapes},
        {.name = "3,000 relationships before the sheet's (LibreOffice xlsx)",
         .file = "escapes.xlsx",
         .change = with_style_relationships,
         .text = kEscapes},
        // Some 700 KB of CJK text in a file of 30 KB: it fills the cap, and
        // a cap with room for it all gives every row, not truncated.
        {.name = "CJK task list at the default cap (LibreOffice ods)",
         .file = "tasks.ods",
         .chars = Limits{}.max_output_chars,
         .truncated = true},
        {.name = "CJK task list, whole (LibreOffice ods)",
         .file = "tasks.ods",
         .max_chars = 1000000,
         .lines = {"| 顧客と打ち合わせ（第10期・東西商事案件） | 佐藤さん | 未着手 | "
                   "来週までに対応し、結果を部長と課長の両名に書面で速やかに報告すること | "
                   "第4開発部第1課（東京本社ビル3階・北側の第二会議室の隣） |"},
         .table_lines = 1992,
         .chars = 217312},
        // The description is written as an attribute of the picture's tags.
        {.name = "a picture described at 2.3 MB (LibreOffice docx)",
         .file = "long-alt-text.docx",
         .text = "# Report\nBefore the picture.\nAfter the picture.\n"},
        {.name = "a stored part declaring more than it holds (LibreOffice docx, changed)",
         .file = "long-alt-text.docx",
         .change = with_short_stored_text,
         .error = ExtractError::archive_invalid()},
    };
    for (const Case& c : cases) {
        std::string bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty()) << c.name << ": " << c.file << " is missing";
        if (c.change) bytes = c.change(std::move(bytes));
        const auto got =
            korvel::doctext::extract_auto(bytes, "", Limits{}.with_max_output_chars(c.max_chars));
        if (c.error) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), *c.error) << c.name << ": " << got.error().message();
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        if (c.text) {
            EXPECT_EQ(got->text, *c.text) << c.name;
        }
        for (const std::string& line : c.lines)
            EXPECT_NE(("\n" + got->text).find("\n" + line + "\n"), std::string::npos)
                << c.name << ": no line " << line;
        // No row may lose a cell: an empty cell is written as two spaces.
        EXPECT_EQ(got->text.find("|  |"), std::string::npos) << c.name;
        if (c.table_lines) {
            EXPECT_EQ(table_lines(got->text), *c.table_lines) << c.name;
        }
        if (c.chars) {
            EXPECT_EQ(chars_of(got->text), *c.chars) << c.name;
        }
        EXPECT_EQ(got->truncated, c.truncated) << c.name;
    }
}

}  // namespace
