#include "doctext/spreadsheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "core/decimal.h"
#include "doctext/compound_file.h"
#include "doctext/document_format.h"
#include "doctext/output_buffer.h"
#include "doctext/space_runs.h"
#include "doctext/text.h"
#include "doctext/workbook_readers.h"
#include "doctext/zip_safe.h"

namespace korvel::doctext::spreadsheet {

namespace {

// Readers may make as many cells as this many sheets at the cell cap, one
// more for every few characters the output may take (a written cell takes
// four at least), and one more for every so many bytes of the document.
// The writer may walk past as many blank cells, but for the output's share:
// a blank cell writes nothing, so the output cap alone would never stop a
// workbook of blank sheets.
constexpr std::size_t kBudgetSheets = 64;
constexpr std::size_t kBytesPerCell = 64;
constexpr std::size_t kCharsPerCell = 4;

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}
std::size_t saturating_mul(std::size_t a, std::size_t b) {
    return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}

ReadBudget read_budget(const Limits& limits, std::size_t document_bytes) {
    const std::size_t blank = saturating_add(saturating_mul(limits.max_cells, kBudgetSheets),
                                             document_bytes / kBytesPerCell);
    ReadBudget budget;
    budget.cells = saturating_add(blank, limits.max_output_chars / kCharsPerCell);
    budget.blank = blank;
    return budget;
}

// A sheet's row as the writer holds it: for each column, the place of the
// kept cell shown there among the sheet's cells, plus one; 0 for none.
using SheetRow = std::vector<std::uint32_t>;

// One sheet's kept rows. A cell's text and facts are found through its
// place (the pools keep them), or its date label once it has one: a row
// costs four bytes a column.
struct SheetTable {
    const SheetCells* sheet = nullptr;
    std::vector<Cell> cells;
    std::vector<SheetRow> rows;
    std::unordered_map<std::uint32_t, std::string> labels;  // by place

    CellText at(const SheetRow& row, std::size_t column) const {
        const std::uint32_t place = row[column];
        if (place == 0) return {};
        if (const auto label = labels.find(place); label != labels.end())
            return {label->second, TextFacts::of(label->second)};
        return sheet->text(cells[place - 1]);
    }
};

struct CellTextOf {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(double value) const { return number_text(value); }
    std::string operator()(const std::string& value) const { return value; }
    std::string operator()(bool value) const { return value ? "true" : "false"; }
    std::string operator()(DateTime value) const { return number_text(value.days); }
    std::string operator()(const CellError& value) const { return value.code; }
};

bool ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return (x | 0x20) == y; });
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
std::string civil_date(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    auto two = [](std::int64_t n) {
        std::string digits(n < 10 ? 1 : 0, '0');
        digits += std::to_string(n);
        return digits;
    };
    return std::to_string(year) + "-" + two(month) + "-" + two(day);
}

bool is_header(const SheetTable& table, const SheetRow& row) {
    std::size_t filled = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const CellText cell = table.at(row, i);
        if (cell.facts.body == 0) continue;
        if (!cell.facts.fits_header) return false;
        ++filled;
    }
    return filled >= 2;
}

// Day numbers at date places become dates.
void convert_dates(SheetTable& table) {
    std::size_t width = 0;
    for (const auto& row : table.rows) width = std::max(width, row.size());
    std::vector<bool> date_column(width, false);
    for (const auto& row : table.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const TextFacts facts = table.at(row, i).facts;
            if (facts.date_word && facts.day == 0) date_column[i] = true;
        }
    }
    for (const auto& row : table.rows) {
        bool whole_row = false;
        for (std::size_t i = 0; i < row.size() && !whole_row; ++i)
            whole_row = table.at(row, i).facts.date_word;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const auto day = static_cast<std::int32_t>(table.at(row, i).facts.day);
            if ((!whole_row && !date_column[i]) || day == 0) continue;
            table.labels[row[i]] = date_label(day);
        }
    }
}

// The kept rows of one sheet, borrowing its texts; sets `capped` when the
// row or cell cap or the budget stopped the reading with rows left.
SheetTable kept_rows(SheetCells& sheet, const Limits& limits, bool& capped) {
    const bool more = sheet.more();
    SheetTable table;
    table.sheet = &sheet;
    table.cells = sheet.take_sorted();
    const std::vector<Cell>& cells = table.cells;
    if (cells.empty()) {
        capped = more;
        return table;
    }
    std::uint32_t first_column = cells.front().column;
    std::uint32_t last_column = first_column;
    for (const auto& cell : cells) {
        first_column = std::min(first_column, cell.column);
        last_column = std::max(last_column, cell.column);
    }
    const std::size_t width = std::size_t{last_column} - first_column + 1;
    const std::uint32_t last_row = cells.back().row;
    ReadBudget& budget = sheet.budget();
    std::size_t rows_read = 0;
    std::size_t at = 0;
    for (std::uint64_t row = cells.front().row; row <= last_row; ++row) {
        if (rows_read >= limits.max_rows || rows_read * width >= limits.max_cells) {
            capped = true;
            return table;
        }
        // The row's blank cells are charged before it is read: those with
        // text are paid for by the output.
        std::size_t filled = 0;
        for (std::size_t next = at; next < cells.size() && cells[next].row == row; ++next)
            if (sheet.text(cells[next]).facts.body != 0) ++filled;
        if (budget.blank < width - filled) {
            capped = true;
            return table;
        }
        ++rows_read;
        budget.blank -= width - filled;
        if (at == cells.size() || cells[at].row != row) continue;  // an empty row: read, not kept
        SheetRow places(width, 0);
        bool any_text = false;
        for (; at < cells.size() && cells[at].row == row; ++at) {
            places[cells[at].column - first_column] = static_cast<std::uint32_t>(at + 1);
            any_text = any_text || !sheet.text(cells[at]).text.empty();
        }
        if (any_text) table.rows.push_back(std::move(places));
    }
    capped = more;
    return table;
}

// The trimmed texts of a row above the header, joined by one space, as one
// line; false when the line was cut.
bool push_preamble(OutputBuffer& output, const SheetTable& table, const SheetRow& row) {
    bool any = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const CellText cell = table.at(row, i);
        if (cell.facts.body == 0) continue;
        if (any && !output.push_str(" ")) return false;
        if (!space_runs::push(output, cell.facts.trimmed(cell.text))) return false;
        any = true;
    }
    return !any || output.push_str("\n");
}

// Writes one sheet's preamble lines and table, each cell read where it is
// kept.
void write_rows(OutputBuffer& output, SheetTable& table) {
    convert_dates(table);
    const auto& rows = table.rows;
    const auto header = std::find_if(rows.begin(), rows.end(),
                                     [&](const SheetRow& row) { return is_header(table, row); });
    std::size_t first = 0;
    if (header != rows.end()) {
        for (auto it = rows.begin(); it != header; ++it)
            if (!push_preamble(output, table, *it)) return;
        first = static_cast<std::size_t>(header - rows.begin());
    }
    const std::size_t width = rows.front().size();
    text::write_markdown_table(output, rows.size() - first, width,
                               [&](std::size_t row, std::size_t column) {
                                   const CellText cell = table.at(rows[first + row], column);
                                   return text::CellView{cell.text, cell.facts.body == 0};
                               });
    output.push_str("\n");
}

}  // namespace

std::string number_text(double value) {
    if (std::fabs(value) < 9223372036854775808.0 && std::trunc(value) == value)
        return std::to_string(static_cast<std::int64_t>(value));
    return core::plain_decimal(value);
}

std::string cell_text(const CellValue& value) {
    return std::visit(CellTextOf{}, value);
}

bool mentions_date(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !ascii_alnum(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && ascii_alnum(text[at])) ++at;
        const std::string_view run = text.substr(start, at - start);
        if (equals_ascii_nocase(run, "date") || equals_ascii_nocase(run, "due")) return true;
    }
    return false;
}

std::optional<std::int32_t> day_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t days = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), days);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (days < 30000 || days > 80000) return std::nullopt;
    return static_cast<std::int32_t>(days);
}

std::string date_label(std::int32_t day) {
    // 1899-12-30 is 25569 days before 1970-01-01.
    return civil_date(std::int64_t{day} - 25569);
}

std::optional<std::string> excel_date_label(std::string_view text) {
    const auto day = day_number(text);
    if (!day) return std::nullopt;
    return date_label(*day);
}

Extracted<ExtractedText> write_workbook(const Workbook& book, const Limits& limits) {
    OutputBuffer output(limits.max_output_chars);
    ReadBudget budget = read_budget(limits, book.document_bytes);
    budget.read = [&book] { return book.document_bytes + (book.inflated ? book.inflated() : 0); };
    std::size_t sheets = 0;
    for (std::size_t index = 0;; ++index) {
        const auto name = book.name(index);
        if (!name) break;
        // One sheet's own texts are held at a time, beside what the
        // workbook holds for all of them.
        budget.held_text = book.held_bytes;
        auto cells = book.load(index, budget);
        // A sheet past the archive limits is a size error, never a skipped
        // sheet; any other unreadable sheet is passed over.
        if (!cells && cells.error().kind == ExtractError::Kind::TooLarge)
            return std::unexpected(cells.error());
        if (!cells) continue;
        ++sheets;
        if (!output.push_str("## " + *name) || !output.push_str("\n")) break;
        bool capped = false;
        SheetTable table = kept_rows(*cells, limits, capped);
        if (!table.rows.empty()) write_rows(output, table);
        if (capped) output.mark_truncated();
        if (output.truncated()) break;
    }
    if (sheets == 0) return std::unexpected(ExtractError::empty());
    // Shared texts the reader could not read whole leave cells unshown.
    if (book.cut_short) output.mark_truncated();
    const bool truncated = output.truncated();
    return ExtractedText{output.take_text(), engine_label(DocumentFormat::Xlsx), sheets, truncated};
}

Extracted<ExtractedText> workbook(std::string_view bytes, const Limits& limits,
                                  Inflated* inflated) {
    auto book = open_workbook(bytes, limits, inflated);
    // A workbook that cannot be opened is a parse failure, unless it broke
    // the archive limits.
    if (!book && book.error().kind == ExtractError::Kind::TooLarge)
        return std::unexpected(book.error());
    if (!book) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
    book->document_bytes = bytes.size();
    return write_workbook(*book, limits);
}

Extracted<Workbook> open_workbook(std::string_view bytes, const Limits& limits,
                                  Inflated* inflated) {
    if (compound::has_signature(bytes)) return open_xls(bytes, limits);
    if (zip_safe::has_entry(bytes, "xl/workbook.xml")) return open_xlsx(bytes, limits, inflated);
    if (zip_safe::has_entry(bytes, "content.xml")) return open_ods(bytes, limits, inflated);
    return std::unexpected(ExtractError::parse_failed("spreadsheet"));
}

}  // namespace korvel::doctext::spreadsheet
