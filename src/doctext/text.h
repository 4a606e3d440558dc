// Plain text and Markdown passed through, comma- and tab-separated text as
// one Markdown table, and the table writer the document readers share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "doctext/document_format.h"
#include "doctext/limits.h"
#include "doctext/output_buffer.h"
#include "doctext/result.h"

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
// kept (their column and text), so a row of many empty cells costs a count,
// not a string each: what is written depends only on the cells with text.
// Cells go to the open row; a row is kept only when one of its cells has text.
class GatheredTable {
  public:
    // Appends one cell, already trimmed, to the open row. Past the text the
    // output's `room` (characters it can still take) could show of the row,
    // a cell's text is not kept, only that it has some.
    void add_cell(std::string_view text, std::size_t room);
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
    struct Cell {
        std::size_t column;
        std::size_t offset;  // into text_; the text runs to the next cell's
    };
    std::string_view cell_text(std::size_t index) const;
    std::size_t kept_end() const { return row_ends_.empty() ? 0 : row_ends_.back(); }

    std::string text_;
    std::vector<Cell> cells_;            // kept rows' cells, then the open row's
    std::vector<std::size_t> row_ends_;  // where each kept row's cells end
    std::vector<bool> has_text_;         // by column, over every row counted
    std::size_t open_width_ = 0;         // cells added to the open row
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
