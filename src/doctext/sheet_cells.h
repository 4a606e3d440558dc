// The cells of one sheet as a workbook reader hands them over: sparse, only
// cells that hold a value, and never more than the caps can use, however
// large a range or repeat count the file declares.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "doctext/limits.h"
#include "doctext/result.h"

namespace korvel::doctext::spreadsheet {

// A number shown as a date or time: its day number.
struct DateTime {
    double days;
};
// An error value, written as its code ("#DIV/0!").
struct CellError {
    std::string code;
};
// Empty, integer, floating-point number, text (ISO 8601 date-time and
// duration texts included), boolean, date-time, error.
using CellValue =
    std::variant<std::monostate, std::int64_t, double, std::string, bool, DateTime, CellError>;

// A cell's text: numbers in their shortest form that reads back the same,
// without exponent (whole numbers below 2^63 as integers), booleans as
// "true"/"false", date-times as their day number, errors as their code.
std::string cell_text(const CellValue& value);
std::string number_text(double value);

struct Cell {
    std::uint32_t row;
    std::uint32_t column;
    std::string text;
};

// The largest sheet the formats allow, in columns.
inline constexpr std::uint32_t kMaxColumns = 16384;

class SheetCells {
  public:
    explicit SheetCells(const Limits& limits);

    // Keeps a cell's text when it is not empty. False once the sheet holds
    // all the caps can use: the reader may stop, and the cells left unread
    // only mark the sheet as cut short.
    bool add(std::uint32_t row, std::uint32_t column, std::string text);
    bool full() const { return more_; }

    // The kept cells in row order, then column order.
    std::vector<Cell> take_sorted();
    // True when cells were left out at the caps.
    bool more() const { return more_; }

  private:
    std::vector<Cell> cells_;
    std::size_t max_cells_;
    std::size_t max_rows_;
    std::optional<std::uint32_t> first_row_;
    bool more_ = false;
};

// What the spreadsheet writer needs of a workbook: the sheet names in
// workbook order, and each sheet's cells on demand (an error skips it).
struct Workbook {
    std::vector<std::string> names;
    std::function<Extracted<SheetCells>(std::size_t index)> load;
};

}  // namespace korvel::doctext::spreadsheet
