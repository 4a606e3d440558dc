// The cells of one sheet as a workbook reader hands them over: sparse, only
// cells that hold a value, and never more than the caps can use, however
// large a range or repeat count the file declares. A text is stored once
// and referred to by every cell that shows it (shared strings, repeated
// cells), and what the writer asks of it is found once, not per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// What the sheet writer asks of a text, found in one walk over it.
struct TextFacts {
    std::uint32_t lead = 0;  // bytes of white space before the trimmed text
    std::uint32_t body = 0;  // bytes of the trimmed text; 0 when blank
    // Packed: a sheet's own texts each keep their facts.
    std::uint32_t day : 30 = 0;         // the day number a date label is made of; 0 for none
    std::uint32_t fits_header : 1 = 1;  // at most 48 characters once trimmed
    std::uint32_t date_word : 1 = 0;    // mentions "date" or "due"

    static TextFacts of(std::string_view text);
    std::string_view trimmed(std::string_view text) const { return text.substr(lead, body); }
};

// Texts are never longer than a document's stream or part, which the
// download limit keeps far below 4 GiB.

// A text and its facts, borrowed from the pool that holds it.
struct CellText {
    std::string_view text;
    TextFacts facts;
};

// Texts stored back to back, each once, with their facts. A text costs its
// bytes and four more (a workbook may list millions of empty shared
// strings); its facts are found when a cell first shows it, and kept. A
// pool whose every text is shown (a sheet's own) keeps them side by side
// instead of by index.
class TextPool {
  public:
    explicit TextPool(bool all_shown = false) : all_shown_(all_shown) {}
    // A text that would take the pool past 4 GiB is stored empty.
    std::uint32_t add(std::string_view text);
    std::size_t size() const { return ends_.size(); }
    CellText at(std::size_t index) const;
    std::size_t bytes() const { return chars_.size(); }

  private:
    std::string chars_;
    std::vector<std::uint32_t> ends_;
    bool all_shown_;
    std::vector<TextFacts> shown_;  // by index, when all are shown
    mutable std::unordered_map<std::uint32_t, TextFacts> facts_;
};

// What reading may still spend across the whole workbook, shared by its
// sheets: the cells it may make or walk past (blank or not, repeats
// included). Blank cells write nothing, so the output cap alone never stops
// them.
struct ReadBudget {
    std::size_t cells = 0;
    // Bytes of text the readers hold while a sheet is read: the workbook's
    // shared strings and the sheet's own texts.
    std::size_t held_text = 0;
    // Bytes read so far: the document's, and for an archive what its parts
    // inflated. Held texts are written beside the output, so they stay
    // within `held_text_allowance` of it: a sheet may hold as much text as
    // its parts spell, but never many bytes per byte read (a number of a
    // few bytes written out in hundreds of digits).
    std::function<std::size_t()> read;
    // Blank cells the writer may walk past: they write nothing, so they are
    // bounded apart from the cells that fill the output.
    std::size_t blank = 0;

    // Bytes of text that may still be held.
    std::size_t text_room() const;
};

// The bytes of text a workbook's readers may hold at once, having read
// `read_bytes`: twice those, and a quarter of a megabyte more, so a small
// document's sheet is never short of room.
inline std::size_t held_text_allowance(std::size_t read_bytes) {
    constexpr std::size_t kFloor = std::size_t{256} << 10;
    return read_bytes > (SIZE_MAX - kFloor) / 2 ? SIZE_MAX : 2 * read_bytes + kFloor;
}

struct Cell {
    std::uint32_t row;
    std::uint32_t column;
    std::uint32_t text;  // shared texts first, then the sheet's own
};

// The largest sheet the formats allow, in columns.
inline constexpr std::uint32_t kMaxColumns = 16384;

class SheetCells {
  public:
    // `shared` (may be null) holds the workbook's shared strings, which
    // must outlive the cells; `budget` is charged for every cell kept.
    SheetCells(const Limits& limits, ReadBudget& budget,
               std::shared_ptr<const TextPool> shared = nullptr);

    // Keeps a cell's own text when it is not empty. False once the sheet
    // holds all the caps can use: the reader may stop, and the cells left
    // unread only mark the sheet as cut short.
    bool add(std::uint32_t row, std::uint32_t column, std::string_view text);
    // Keeps a cell showing shared string `index` (ignored when out of range
    // or empty).
    bool add_shared(std::uint32_t row, std::uint32_t column, std::size_t index);
    // Stores a text once for cells that repeat it; none when empty.
    std::optional<std::uint32_t> store(std::string_view text);
    // Bytes of text the sheet may still store (`ReadBudget::text_room`).
    std::size_t text_room() const { return budget_->text_room(); }
    // Appends as much of `piece` to `text`, a cell's text being gathered,
    // as keeps it within `text_room`, cut between characters; false when
    // that is not all of it. A reader then keeps the cell as cut and stops
    // as at a cap, so the text is marked truncated where it is cut.
    bool append_within(std::string& text, std::string_view piece) const;
    // Keeps a cell showing a text stored with `store`.
    bool add_stored(std::uint32_t row, std::uint32_t column, std::uint32_t text);
    // Stops the reading as if the caps were met.
    void stop() { more_ = true; }
    bool full() const { return more_; }

    // The kept cells in row order, then column order.
    std::vector<Cell> take_sorted();
    CellText text(const Cell& cell) const;
    // True when cells were left out at the caps or the budget.
    bool more() const { return more_; }
    ReadBudget& budget() const { return *budget_; }

  private:
    bool keep(std::uint32_t row, std::uint32_t column, std::uint32_t text);

    std::vector<Cell> cells_;
    std::shared_ptr<const TextPool> shared_;
    TextPool own_{true};
    ReadBudget* budget_;
    std::size_t max_cells_;
    std::size_t cell_cap_;
    std::size_t max_rows_;
    std::optional<std::uint32_t> first_row_;
    std::uint32_t first_column_ = UINT32_MAX;
    std::uint32_t last_column_ = 0;
    bool more_ = false;
};

// What the spreadsheet writer needs of a workbook: the sheet names in
// workbook order, each sheet's cells on demand (an error skips it), and
// what was read, which the budget is drawn from.
struct Workbook {
    std::vector<std::string> names;
    std::function<Extracted<SheetCells>(std::size_t index, ReadBudget& budget)> load;
    std::size_t document_bytes = 0;
    // For an archive: the bytes its parts inflated so far.
    std::function<std::size_t()> inflated;
    // Bytes the reader holds for the whole workbook (its shared strings),
    // out of `held_text_allowance`.
    std::size_t held_bytes = 0;
    // Set by a reader that could not read all it shares between sheets (its
    // budget was spent): the text is then not the whole workbook.
    bool cut_short = false;
    // For a reader that meets the names as it goes, so that a long list is
    // never held: the name of sheet `index`, asked for in order, none past
    // the last. When set, `names` is not used.
    std::function<std::optional<std::string>(std::size_t index)> next_name;

    std::optional<std::string> name(std::size_t index) const {
        if (next_name) return next_name(index);
        if (index >= names.size()) return std::nullopt;
        return names[index];
    }
};

}  // namespace korvel::doctext::spreadsheet
