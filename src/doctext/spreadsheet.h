// Workbooks as Markdown-like text: each sheet a "## name" heading, the lines
// above its table, and the table. Day numbers where a column or row speaks of
// a date or a due day are written as calendar dates. Reading stops at the
// row and cell caps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "doctext/limits.h"
#include "doctext/result.h"
#include "doctext/sheet_cells.h"

namespace korvel::doctext::spreadsheet {

// Office Open XML workbooks, OpenDocument spreadsheets and legacy binary
// workbooks, told apart by their bytes. What an archive's parts inflate is
// added to `inflated`, when given.
Extracted<ExtractedText> workbook(std::string_view bytes, const Limits& limits,
                                  Inflated* inflated = nullptr);
// The text of an opened workbook (the readers' common second half).
Extracted<ExtractedText> write_workbook(const Workbook& book, const Limits& limits);

// True when a run of ASCII letters and digits in the text is "date" or "due"
// (any case).
bool mentions_date(std::string_view text);
// The date of a day number 30000 to 80000 (digits only), counted from
// 1899-12-30, as YYYY-MM-DD.
std::optional<std::string> excel_date_label(std::string_view text);
// The day number behind `excel_date_label`, and the date of one.
std::optional<std::int32_t> day_number(std::string_view text);
std::string date_label(std::int32_t day);

}  // namespace korvel::doctext::spreadsheet
