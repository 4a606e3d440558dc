// The workbook readers behind the spreadsheet writer: Office Open XML
// workbooks and OpenDocument spreadsheets through the bounded archive layer,
// legacy binary workbooks through the compound-file and BIFF8 readers. Each
// yields the sheet names and loads one sheet's cells at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "doctext/limits.h"
#include "doctext/result.h"
#include "doctext/sheet_cells.h"

namespace korvel::doctext::spreadsheet {

// Picks the reader from the bytes. `ParseFailed` ("spreadsheet") when no
// reader can open them; the archive limits' `TooLarge` passes through.
// The returned workbook borrows `bytes`, and adds what an archive's parts
// inflate to `inflated`, when given, which must outlive it.
Extracted<Workbook> open_workbook(std::string_view bytes, const Limits& limits,
                                  Inflated* inflated = nullptr);

Extracted<Workbook> open_xlsx(std::string_view bytes, const Limits& limits,
                              Inflated* inflated = nullptr);
Extracted<Workbook> open_ods(std::string_view bytes, const Limits& limits,
                             Inflated* inflated = nullptr);
Extracted<Workbook> open_xls(std::string_view bytes, const Limits& limits);

// "A1" style reference to zero-based (row, column); none when malformed or
// past the largest sheet.
struct CellRef {
    std::uint32_t row;
    std::uint32_t column;
};
std::optional<CellRef> parse_cell_ref(std::string_view ref);

}  // namespace korvel::doctext::spreadsheet
