#include "doctext/sheet_cells.h"

#include <algorithm>

#include "doctext/space_runs.h"
#include "doctext/spreadsheet.h"

namespace korvel::doctext::spreadsheet {

namespace {

// A header cell holds at most this many characters.
constexpr std::size_t kMaxHeaderChars = 48;

}  // namespace

TextFacts TextFacts::of(std::string_view text) {
    TextFacts facts;
    const std::string_view trimmed = space_runs::trim(text);
    facts.lead = static_cast<std::uint32_t>(trimmed.data() - text.data());
    facts.body = static_cast<std::uint32_t>(trimmed.size());
    facts.fits_header = !space_runs::longer_than(trimmed, kMaxHeaderChars);
    // A run's bytes are neither letters nor digits: it separates words and
    // is no day number, as its spaces would be.
    facts.date_word = mentions_date(text);
    facts.day = static_cast<std::uint32_t>(day_number(text).value_or(0));
    return facts;
}

std::uint32_t TextPool::add(std::string_view text) {
    const bool fits = text.size() <= UINT32_MAX - chars_.size();
    if (fits) chars_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(chars_.size()));
    if (all_shown_) shown_.push_back(TextFacts::of(fits ? text : std::string_view()));
    return static_cast<std::uint32_t>(ends_.size() - 1);
}

CellText TextPool::at(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    const std::string_view text = std::string_view(chars_).substr(begin, ends_[index] - begin);
    if (all_shown_) return {text, shown_[index]};
    const auto key = static_cast<std::uint32_t>(index);
    auto found = facts_.find(key);
    if (found == facts_.end()) found = facts_.emplace(key, TextFacts::of(text)).first;
    return {text, found->second};
}

SheetCells::SheetCells(const Limits& limits, ReadBudget& budget,
                       std::shared_ptr<const TextPool> shared)
    // A sheet is read until its rows or cells meet their caps; one row of
    // the widest sheet more than the cell cap is as far as that can go.
    : shared_(std::move(shared)),
      budget_(&budget),
      max_cells_(limits.max_cells + kMaxColumns),
      cell_cap_(limits.max_cells),
      max_rows_(limits.max_rows) {}

bool SheetCells::keep(std::uint32_t row, std::uint32_t column, std::uint32_t text) {
    if (more_) return false;
    if (!first_row_) first_row_ = row;
    // The writer reads a row while fewer than the row cap have been read
    // and the rows before it hold fewer cells than the cell cap, counted
    // at the sheet's width, which only grows: a cell of a row past that
    // shows the cap is met, and nothing after it can be read.
    const std::uint64_t width =
        std::uint64_t{std::max(last_column_, column)} - std::min(first_column_, column) + 1;
    const std::uint64_t rows_before = row >= *first_row_ ? row - *first_row_ : 0;
    // A blank text writes nothing: it is charged to the blank cells.
    const bool blank = this->text(Cell{row, column, text}).facts.body == 0;
    std::size_t& budget = blank ? budget_->blank : budget_->cells;
    if (cells_.size() >= max_cells_ || rows_before >= max_rows_ ||
        rows_before * width >= cell_cap_ || budget == 0) {
        more_ = true;
        return false;
    }
    first_column_ = std::min(first_column_, column);
    last_column_ = std::max(last_column_, column);
    --budget;
    cells_.push_back({row, column, text});
    return true;
}

std::size_t ReadBudget::text_room() const {
    const std::size_t allowance = held_text_allowance(read ? read() : SIZE_MAX);
    return allowance - std::min(allowance, held_text);
}

std::optional<std::uint32_t> SheetCells::store(std::string_view text) {
    if (text.empty()) return std::nullopt;
    budget_->held_text += text.size();
    const std::size_t shared = shared_ ? shared_->size() : 0;
    return static_cast<std::uint32_t>(shared + own_.add(text));
}

bool SheetCells::append_within(std::string& text, std::string_view piece) const {
    const std::size_t room = text_room() - std::min(text_room(), text.size());
    if (piece.size() <= room) {
        text.append(piece);
        return true;
    }
    // Back to the start of the character the cut falls in.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;
    text.append(piece.substr(0, cut));
    return false;
}

bool SheetCells::add(std::uint32_t row, std::uint32_t column, std::string_view text) {
    if (more_) return false;
    const auto stored = store(text);
    return !stored || keep(row, column, *stored);
}

bool SheetCells::add_shared(std::uint32_t row, std::uint32_t column, std::size_t index) {
    if (more_) return false;
    if (!shared_ || index >= shared_->size() || shared_->at(index).text.empty()) return true;
    return keep(row, column, static_cast<std::uint32_t>(index));
}

bool SheetCells::add_stored(std::uint32_t row, std::uint32_t column, std::uint32_t text) {
    return keep(row, column, text);
}

CellText SheetCells::text(const Cell& cell) const {
    const std::size_t shared = shared_ ? shared_->size() : 0;
    return cell.text < shared ? shared_->at(cell.text) : own_.at(cell.text - shared);
}

std::vector<Cell> SheetCells::take_sorted() {
    const auto before = [](const Cell& a, const Cell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    // Readers mostly hand cells over in order: then nothing is moved.
    if (!std::is_sorted(cells_.begin(), cells_.end(), before))
        std::stable_sort(cells_.begin(), cells_.end(), before);
    // A cell written twice keeps its last value; the rest close up in place.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        if (kept > 0 && cells_[kept - 1].row == cells_[i].row &&
            cells_[kept - 1].column == cells_[i].column)
            cells_[kept - 1] = cells_[i];
        else
            cells_[kept++] = cells_[i];
    }
    cells_.resize(kept);
    return std::move(cells_);
}

}  // namespace korvel::doctext::spreadsheet
