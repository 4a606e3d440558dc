// Plain text and Markdown passed through, comma- and tab-separated text as
// one Markdown table, and the table writer the document readers share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "doctext/document_format.h"
#include "doctext/limits.h"
#include "doctext/output_buffer.h"
#include "doctext/pending_line.h"
#include "doctext/result.h"
#include "doctext/text_blocks.h"

namespace korvel::doctext::text {

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

// A cell borrowed from a reader that already knows whether it is blank
// (nothing but white space), so that a text shown by many cells is not
// walked once per cell.
struct CellView {
    std::string_view text;
    bool blank = true;
};
using RowView = std::vector<CellView>;
using TableView = std::vector<RowView>;

// The table a document reader gathers cell by cell. Only cells with text are
// kept (their column and where their text lies), so a row of many empty
// cells costs a count, not a string each: what is written depends only on
// the cells with text. Cells go to the open row; a row is kept only when one
// of its cells has text.
//
// The cells' text is held in `store()`, where the reader gathers each cell
// as a `PendingLine` so that it becomes the cell's without a copy. Only as
// much text as the output could show is held: past one character more
// than its room, a cell keeps its column and none of its text.
class GatheredTable {
  public:
    // The store the reader's pending line appends to: the table's text,
    // then the line it is gathering.
    TextBlocks& store() { return text_; }
    // Ends the cell `line` gathered (at the end of `store()`) and adds it,
    // trimmed, to the open row; the line is then empty.
    void add_cell(PendingLine& line, std::size_t room);
    // Ends the open row. When a cell of it has text, the row counts: it is
    // kept while the output's `room` could show it, and past that only its
    // columns with text are noted, since they still decide the width of the
    // rows that are shown.
    void close_row(std::size_t room);
    // Drops the open row's cells.
    void clear_row();
    // Drops the rows counted so far; the open row's cells stay.
    void clear_rows();
    bool has_rows() const { return !row_ends_.empty(); }

  private:
    friend void write_markdown_table(OutputBuffer& output, const GatheredTable& table);
    // The same for `rows` rows of `width` cells that are asked for by row and
    // column as they are written, so that no row is copied for the writing.
    using CellAt = std::function<CellView(std::size_t row, std::size_t column)>;
    void write_markdown_table(OutputBuffer& output, std::size_t rows, std::size_t width,
                              const CellAt& cell);
    // A part's text is far below 4 GiB, so a cell takes 8 bytes.
    struct Cell {
        std::uint32_t column;
        std::uint32_t offset;  // into text_; the text runs to the next cell's
    };
    std::size_t cell_end(std::size_t index) const;
    std::size_t kept_end() const { return row_ends_.empty() ? 0 : row_ends_.back(); }
    void note_column(std::vector<bool>& columns, std::size_t column);

    TextBlocks text_;  // the cells' text to end_, then a pending line
    std::size_t end_ = 0;
    std::vector<Cell> cells_;            // kept rows' cells, then the open row's
    std::vector<std::size_t> row_ends_;  // where each kept row's cells end
    std::vector<bool> has_text_;         // by column, over every row counted
    std::vector<bool> open_has_text_;    // by column, the open row's cells past the room
    bool open_noted_ = false;            // a cell of the open row has text past the room
    std::size_t open_width_ = 0;         // cells added to the open row
    std::size_t kept_chars_ = 0;         // characters of the kept rows' text
    std::size_t open_chars_ = 0;         // and of the open row's
};

// The text trimmed and capped; `format` (PlainText or Markdown) only picks
// the engine label.
Extracted<ExtractedText> plain(std::string_view bytes, DocumentFormat format, const Limits& limits);
// At most `max_rows` lines split at `delimiter` (no quoting) into at most 64
// trimmed cells, written as one table. Lines past the cap mark the result
// truncated.
Extracted<ExtractedText> delimited(std::string_view bytes, char delimiter, const Limits& limits);

// The rows as a Markdown table: the first row heads it, columns empty in
// every row are left out, short rows are padded. Writes nothing when no
// column has text; stops writing rows once the output is truncated.
void write_markdown_table(OutputBuffer& output, const Table& table);
void write_markdown_table(OutputBuffer& output, const TableView& table);
void write_markdown_table(OutputBuffer& output, const GatheredTable& table);
// The same for `rows` rows of `width` cells that are asked for by row and
// column as they are written, so that no row is copied for the writing.
using CellAt = std::function<CellView(std::size_t row, std::size_t column)>;
void write_markdown_table(OutputBuffer& output, std::size_t rows, std::size_t width,
                          const CellAt& cell);
// One table line: "|", then " cell |" per cell with "|" escaped and line
// feeds turned to spaces.
void push_table_row(OutputBuffer& output, const Row& row);

}  // namespace korvel::doctext::text
