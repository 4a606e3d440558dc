#include "doctext/sheet_cells.h"

#include <algorithm>

namespace korvel::doctext::spreadsheet {

SheetCells::SheetCells(const Limits& limits)
    // A sheet is read until its rows or cells meet their caps; one row of
    // the widest sheet more than the cell cap is as far as that can go.
    : max_cells_(limits.max_cells + kMaxColumns), max_rows_(limits.max_rows) {}

bool SheetCells::add(std::uint32_t row, std::uint32_t column, std::string text) {
    if (more_) return false;
    if (text.empty()) return true;
    if (!first_row_) first_row_ = row;
    if (cells_.size() >= max_cells_ || (row >= *first_row_ && row - *first_row_ > max_rows_)) {
        more_ = true;
        return false;
    }
    cells_.push_back({row, column, std::move(text)});
    return true;
}

std::vector<Cell> SheetCells::take_sorted() {
    std::stable_sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    // A cell written twice keeps its last value.
    std::vector<Cell> unique;
    for (auto& cell : cells_) {
        if (!unique.empty() && unique.back().row == cell.row && unique.back().column == cell.column)
            unique.back() = std::move(cell);
        else
            unique.push_back(std::move(cell));
    }
    cells_.clear();
    return unique;
}

}  // namespace korvel::doctext::spreadsheet
