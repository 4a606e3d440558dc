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

void write_markdown_table(OutputBuffer& output, const Table& table) {
    std::size_t width = 0;
    for (const Row& row : table) width = std::max(width, row.size());
    std::vector<std::size_t> kept;
    for (std::size_t column = 0; column < width; ++column) {
        const bool has_text = std::any_of(table.begin(), table.end(), [&](const Row& row) {
            return column < row.size() && !is_blank(row[column]);
        });
        if (has_text) kept.push_back(column);
    }
    if (kept.empty()) return;
    Row projected(kept.size());
    const auto project = [&](const Row& row) -> const Row& {
        for (std::size_t i = 0; i < kept.size(); ++i)
            projected[i] = kept[i] < row.size() ? row[kept[i]] : std::string();
        return projected;
    };
    push_table_row(output, project(table.front()));
    push_table_row(output, Row(kept.size(), "---"));
    for (std::size_t i = 1; i < table.size() && !output.truncated(); ++i)
        push_table_row(output, project(table[i]));
}

void push_table_row(OutputBuffer& output, const Row& row) {
    std::string line = "|";
    for (const std::string& cell : row) {
        line += ' ';
        for (const char c : cell) {
            if (c == '|')
                line += "\\|";
            else if (c == '\n')
                line += ' ';
            else
                line += c;
        }
        line += " |";
    }
    output.push_line(line);
}

}  // namespace korvel::doctext::text
