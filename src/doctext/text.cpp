#include "doctext/text.h"

#include <algorithm>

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

// " ", the cell with "|" escaped and line feeds as spaces, " |": pushed in
// pieces, so a long cell costs only what the output still takes. False
// once the output is cut.
bool push_cell(OutputBuffer& output, std::string_view text) {
    if (!output.push_str(" ")) return false;
    for (;;) {
        const std::size_t special = text.find_first_of("|\n");
        if (!output.push_str(text.substr(0, special))) return false;
        if (special == std::string_view::npos) break;
        if (!output.push_str(text[special] == '|' ? "\\|" : " ")) return false;
        text.remove_prefix(special + 1);
    }
    return output.push_str(" |");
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

void GatheredTable::add_cell(std::string_view text) {
    if (!text.empty()) {
        cells_.push_back({open_width_, text_.size(), text.size()});
        text_.append(text);
    }
    ++open_width_;
}

void GatheredTable::close_row() {
    const std::size_t kept_end = row_ends_.empty() ? 0 : row_ends_.back();
    if (cells_.size() > kept_end) row_ends_.push_back(cells_.size());
    open_width_ = 0;
}

void GatheredTable::clear_row() {
    const std::size_t kept_end = row_ends_.empty() ? 0 : row_ends_.back();
    if (kept_end < cells_.size()) text_.resize(cells_[kept_end].offset);
    cells_.resize(kept_end);
    open_width_ = 0;
}

void GatheredTable::clear_rows() {
    if (row_ends_.empty()) return;
    const std::size_t kept_end = row_ends_.back();
    const std::size_t text_end = kept_end < cells_.size() ? cells_[kept_end].offset : text_.size();
    cells_.erase(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(kept_end));
    for (Cell& cell : cells_) cell.offset -= text_end;
    text_.erase(0, text_end);
    row_ends_.clear();
}

// Columns with text are those of the kept cells; a row is written by walking
// its cells beside those columns, an empty cell wherever it has none.
void write_markdown_table(OutputBuffer& output, const GatheredTable& table) {
    if (table.row_ends_.empty()) return;
    const auto& cells = table.cells_;
    const std::size_t kept_end = table.row_ends_.back();
    std::vector<std::size_t> columns;
    columns.reserve(kept_end);
    for (std::size_t i = 0; i < kept_end; ++i) columns.push_back(cells[i].column);
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());

    const auto push_gathered = [&](std::size_t begin, std::size_t end) {
        if (!output.push_str("|")) return;
        for (const std::size_t column : columns) {
            std::string_view text;
            if (begin < end && cells[begin].column == column) {
                text = std::string_view(table.text_).substr(cells[begin].offset, cells[begin].size);
                ++begin;
            }
            if (!push_cell(output, text)) return;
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
