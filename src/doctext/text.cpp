#include "doctext/text.h"

#include <algorithm>

#include "doctext/space_runs.h"
#include "doctext/white_space.h"
#include "nostr/utf8.h"
#include "sdk/checks_unicode.h"

namespace korvel::doctext::text {

namespace {

constexpr std::size_t kMaxCells = 64;

// The cells of one line: split at every delimiter up to the 64th, whose
// remainder is dropped; each trimmed.
Row split_cells(std::string_view line, char delimiter) {
    Row cells;
    while (cells.size() < kMaxCells) {
        const std::size_t at = line.find(delimiter);
        cells.emplace_back(sdk::unicode::trim(line.substr(0, at)));
        if (at == std::string_view::npos) break;
        line.remove_prefix(at + 1);
    }
    return cells;
}

}  // namespace

Extracted<ExtractedText> plain(std::string_view bytes, DocumentFormat format,
                               const Limits& limits) {
    if (!nostr::is_valid_utf8(bytes)) return std::unexpected(ExtractError::invalid_utf8());
    OutputBuffer output(limits.max_output_chars);
    output.push_str(sdk::unicode::trim(bytes));
    return finish_text(output, engine_label(format), 1);
}

Extracted<ExtractedText> delimited(std::string_view bytes, char delimiter, const Limits& limits) {
    if (!nostr::is_valid_utf8(bytes)) return std::unexpected(ExtractError::invalid_utf8());
    Table rows;
    std::size_t lines = 0;
    std::string_view rest = bytes;
    while (!rest.empty() && lines < limits.max_rows) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        ++lines;
        Row cells = split_cells(line, delimiter);
        if (std::any_of(cells.begin(), cells.end(), [](const auto& c) { return !c.empty(); }))
            rows.push_back(std::move(cells));
    }
    if (rows.empty()) return std::unexpected(ExtractError::empty());
    OutputBuffer output(limits.max_output_chars);
    write_markdown_table(output, rows);
    // Lines left unread at the cap: the table is not the whole text.
    if (!rest.empty()) output.mark_truncated();
    const bool truncated = output.truncated();
    return ExtractedText{output.take_text(), engine_label(DocumentFormat::Csv), 1, truncated};
}

namespace {

std::string_view text_of(const std::string& cell) {
    return cell;
}
std::string_view text_of(const CellView& cell) {
    return cell.text;
}
bool blank(const std::string& cell) {
    return is_blank(cell);
}
bool blank(const CellView& cell) {
    return cell.blank;
}

// " ", the cell with "|" escaped, line feeds as spaces and runs of spaces
// held as a count spelled out, " |": pushed in pieces, so a long cell costs
// only what the output still takes. `for_each_piece(push)` hands `push` the
// cell's text in one or more pieces, each whole runs and characters. False
// once the output is cut.
template <typename ForEachPiece>
bool push_cell_pieces(OutputBuffer& output, ForEachPiece&& for_each_piece) {
    if (!output.push_str(" ")) return false;
    const auto plain = [&](std::string_view piece) {
        for (;;) {
            const std::size_t special = piece.find_first_of("|\n");
            if (!output.push_str(piece.substr(0, special))) return false;
            if (special == std::string_view::npos) return true;
            if (!output.push_str(piece[special] == '|' ? "\\|" : " ")) return false;
            piece.remove_prefix(special + 1);
        }
    };
    const auto push = [&](std::string_view piece) {
        return space_runs::for_each_piece(piece, plain,
                                          [&](std::size_t run) { return output.push_spaces(run); });
    };
    if (!for_each_piece(push)) return false;
    return output.push_str(" |");
}

bool push_cell(OutputBuffer& output, std::string_view text) {
    return push_cell_pieces(output, [&](const auto& push) { return push(text); });
}

// One line of the cells at `columns` (all of them when null), a short row
// padded with empty cells; the newline only when the whole line fitted.
template <typename Cells>
void push_row(OutputBuffer& output, const Cells& row, const std::vector<std::size_t>* columns) {
    if (!output.push_str("|")) return;
    const std::size_t count = columns ? columns->size() : row.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t column = columns ? (*columns)[i] : i;
        if (!push_cell(output, column < row.size() ? text_of(row[column]) : std::string_view()))
            return;
    }
    output.push_str("\n");
}

// Every cell is looked at once to find the columns with text, however the
// row lengths differ, and the rows are then written until the cap.
template <typename Cells>
void write_table(OutputBuffer& output, const std::vector<Cells>& table) {
    std::vector<bool> has_text;
    for (const Cells& row : table) {
        if (row.size() > has_text.size()) has_text.resize(row.size(), false);
        for (std::size_t column = 0; column < row.size(); ++column)
            if (!has_text[column] && !blank(row[column])) has_text[column] = true;
    }
    std::vector<std::size_t> kept;
    for (std::size_t column = 0; column < has_text.size(); ++column)
        if (has_text[column]) kept.push_back(column);
    if (kept.empty()) return;
    push_row(output, table.front(), &kept);
    push_row(output, std::vector<std::string>(kept.size(), "---"), nullptr);
    for (std::size_t i = 1; i < table.size() && !output.truncated(); ++i)
        push_row(output, table[i], &kept);
}

}  // namespace

void write_markdown_table(OutputBuffer& output, const Table& table) {
    write_table(output, table);
}

void write_markdown_table(OutputBuffer& output, const TableView& table) {
    write_table(output, table);
}

void write_markdown_table(OutputBuffer& output, std::size_t rows, std::size_t width,
                          const CellAt& cell) {
    std::vector<std::size_t> kept;
    for (std::size_t column = 0; column < width; ++column) {
        for (std::size_t row = 0; row < rows; ++row) {
            if (cell(row, column).blank) continue;
            kept.push_back(column);
            break;
        }
    }
    if (kept.empty()) return;
    const auto push = [&](std::size_t row) {
        if (!output.push_str("|")) return;
        for (const std::size_t column : kept)
            if (!push_cell(output, cell(row, column).text)) return;
        output.push_str("\n");
    };
    push(0);
    push_row(output, std::vector<std::string>(kept.size(), "---"), nullptr);
    for (std::size_t row = 1; row < rows && !output.truncated(); ++row) push(row);
}

namespace {
bool is_lead_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}
}  // namespace

void GatheredTable::note_column(std::vector<bool>& columns, std::size_t column) {
    if (column >= columns.size()) columns.resize(column + 1, false);
    columns[column] = true;
}

// The characters the table holds stop at one more than the output's room:
// every held character is written (escapes and runs only add to it), so
// past that nothing more of the table is ever shown.
void GatheredTable::add_cell(PendingLine& line, std::size_t room) {
    const std::size_t begin = line.begin();
    const std::size_t size = line.trimmed_size();
    std::size_t bytes = 0;
    if (size != 0) {
        const std::size_t held = kept_chars_ + open_chars_;
        const std::size_t budget = held > room ? 0 : line_limit(room - held);
        std::size_t chars = 0;
        if (begin <= UINT32_MAX && open_width_ <= UINT32_MAX) {
            text_.for_each(begin, begin + size, [&](std::string_view piece) {
                for (const char c : piece) {
                    if (is_lead_byte(c) && chars++ == budget) return false;
                    ++bytes;
                }
                return true;
            });
            if (chars > budget) chars = budget;
        }
        if (bytes == 0) {
            note_column(open_has_text_, open_width_);
            open_noted_ = true;
        } else {
            cells_.push_back(
                {static_cast<std::uint32_t>(open_width_), static_cast<std::uint32_t>(begin)});
            open_chars_ += chars;
        }
    }
    end_ = begin + bytes;
    text_.truncate(end_);
    line.forget();
    ++open_width_;
}

std::size_t GatheredTable::cell_end(std::size_t index) const {
    return index + 1 < cells_.size() ? cells_[index + 1].offset : end_;
}

// Every line of a table takes at least five characters ("|  |" and its line
// feed) and its separator eight, so a table of more than room / 5 + 2 rows
// fills the output before its last kept row.
void GatheredTable::close_row(std::size_t room) {
    open_width_ = 0;
    const std::size_t begin = kept_end();
    if (cells_.size() == begin && !open_noted_) return;
    for (std::size_t i = begin; i < cells_.size(); ++i) note_column(has_text_, cells_[i].column);
    for (std::size_t column = 0; column < open_has_text_.size(); ++column)
        if (open_has_text_[column]) note_column(has_text_, column);
    open_has_text_.clear();
    open_noted_ = false;
    if (row_ends_.size() < room / 5 + 2 && kept_chars_ <= room) {
        row_ends_.push_back(cells_.size());
        kept_chars_ += open_chars_;
        open_chars_ = 0;
        return;
    }
    clear_row();
}

void GatheredTable::clear_row() {
    const std::size_t begin = kept_end();
    const std::size_t from = begin < cells_.size() ? cells_[begin].offset : end_;
    // A line being gathered after the row's text moves down with it.
    text_.erase(from, end_);
    end_ = from;
    cells_.resize(begin);
    open_has_text_.clear();
    open_noted_ = false;
    open_width_ = 0;
    open_chars_ = 0;
}

void GatheredTable::clear_rows() {
    const std::size_t begin = kept_end();
    const std::size_t to = begin < cells_.size() ? cells_[begin].offset : end_;
    text_.erase(0, to);
    end_ -= to;
    cells_.erase(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(begin));
    for (Cell& cell : cells_) cell.offset -= static_cast<std::uint32_t>(to);
    row_ends_.clear();
    has_text_.clear();
    kept_chars_ = 0;
}

// A row is written by walking its cells beside the columns with text, an
// empty cell wherever it has none there.
void write_markdown_table(OutputBuffer& output, const GatheredTable& table) {
    if (table.row_ends_.empty()) return;
    std::vector<std::size_t> columns;
    for (std::size_t column = 0; column < table.has_text_.size(); ++column)
        if (table.has_text_[column]) columns.push_back(column);
    const auto push_gathered = [&](std::size_t begin, std::size_t end) {
        if (!output.push_str("|")) return;
        for (const std::size_t column : columns) {
            std::size_t from = 0;
            std::size_t to = 0;
            if (begin < end && table.cells_[begin].column == column) {
                from = table.cells_[begin].offset;
                to = table.cell_end(begin++);
            }
            if (!push_cell_pieces(
                    output, [&](const auto& push) { return table.text_.for_each(from, to, push); }))
                return;
        }
        output.push_str("\n");
    };
    push_gathered(0, table.row_ends_.front());
    push_row(output, std::vector<std::string>(columns.size(), "---"), nullptr);
    for (std::size_t row = 1; row < table.row_ends_.size() && !output.truncated(); ++row)
        push_gathered(table.row_ends_[row - 1], table.row_ends_[row]);
}

void push_table_row(OutputBuffer& output, const Row& row) {
    push_row(output, row, nullptr);
}

}  // namespace korvel::doctext::text
