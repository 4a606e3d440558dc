// OpenDocument spreadsheets: the tables of "content.xml", read in one pass.
// Repeated rows and columns are counted, not expanded, unless they hold a
// value, and then only until the sheet holds what the caps can use (real
// files end with repeats of 16384 columns and a million rows); a repeated
// or covered cell refers to its text, stored once. The tables are walked
// once, one sheet's cells held at a time.
#include <charconv>
#include <memory>

#include "doctext/space_runs.h"
#include "doctext/workbook_readers.h"
#include "doctext/xml_reader.h"
#include "doctext/xml_stream.h"
#include "doctext/xml_text.h"
#include "doctext/zip_safe.h"

namespace korvel::doctext::spreadsheet {

namespace {

using xml::EventKind;

constexpr std::uint64_t kMaxRows = 1048576;
constexpr std::size_t kShortCapacity = 64 * 1024;

std::uint64_t repeat_count(const xml::Event& e, std::string_view name) {
    auto value = xml::attr(e, name);
    if (!value) return 1;
    std::uint64_t count = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), count);
    if (ec != std::errc{} || end != value->data() + value->size() || count == 0) return 1;
    return count;
}

// The value of a cell from its attributes; none when the text of its
// paragraphs is the value.
std::optional<std::string> typed_value(const xml::Event& cell) {
    const std::string type = xml_text(xml::attr(cell, "office:value-type").value_or(""));
    auto attribute = [&](std::string_view name) -> std::optional<std::string> {
        auto value = xml::attr(cell, name);
        if (!value) return std::nullopt;
        return xml_text(*value);
    };
    if (type == "float" || type == "percentage" || type == "currency") {
        auto raw = attribute("office:value");
        if (!raw) return std::nullopt;
        double number = 0;
        auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), number);
        if (ec != std::errc{} || end != raw->data() + raw->size()) return raw;
        return cell_text(number);
    }
    if (type == "date") return attribute("office:date-value");
    if (type == "time") return attribute("office:time-value");
    if (type == "boolean") {
        auto raw = attribute("office:boolean-value");
        if (!raw) return std::nullopt;
        return cell_text(*raw == "true");
    }
    return std::nullopt;
}

// What the tables' reader asks their tags for.
constexpr std::string_view kAttributes[] = {
    "table:name",
    "table:number-rows-repeated",
    "table:number-columns-repeated",
    "office:value-type",
    "office:value",
    "office:date-value",
    "office:time-value",
    "office:boolean-value",
    "text:c",
};

bool is_cell(std::string_view name) {
    return name == "table:table-cell" || name == "table:covered-table-cell";
}

// Walks the tables once, in order, as the content part inflates: each
// table's name is met where it begins and its cells are read then, one
// sheet's cells held at a time. Nothing past the table where the caps stop
// the writer is inflated.
class TableStream {
  public:
    explicit TableStream(xml::Stream content) : content_(std::move(content)) {}
    TableStream(const TableStream&) = delete;
    TableStream& operator=(const TableStream&) = delete;

    // The name of the next table; none after the last, or where the part
    // cannot be read further.
    std::optional<std::string> next_name(std::size_t index) {
        if (index != met_) return std::nullopt;
        for (auto e = content_.next(); e && e->kind != EventKind::Eof; e = content_.next()) {
            if (e->name != "table:table") continue;
            if (e->kind == EventKind::End) {
                --depth_;
                continue;
            }
            if (e->kind == EventKind::Start) ++depth_;
            // Tables inside a table's cells are no sheets.
            if (depth_ > 1 || (depth_ == 1 && e->kind == EventKind::Empty)) continue;
            ++met_;
            open_ = e->kind == EventKind::Start;
            return xml_text(xml::attr(*e, "table:name").value_or(""));
        }
        return std::nullopt;
    }

    // The cells of the table whose name was met last.
    Extracted<SheetCells> load(std::size_t index, const Limits& limits, ReadBudget& budget) {
        if (index + 1 != met_) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
        SheetCells cells(limits, budget);
        if (open_) {
            open_ = false;
            --depth_;
            if (auto read = read_table(cells); !read) return std::unexpected(read.error());
        }
        return cells;
    }

  private:
    // Reads up to the end of the table just opened, or until the caps are
    // met. Data that is no UTF-8 or corrupt makes the sheet unreadable;
    // markup broken part way keeps the cells before it.
    Extracted<bool> read_table(SheetCells& cells) {
        std::uint64_t row = 0;
        std::uint64_t column = 0;
        std::uint64_t row_repeat = 1;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> row_cells;
        bool in_cell = false;
        std::uint64_t cell_repeat = 1;
        std::optional<std::string> value;
        std::string text;
        int paragraphs = 0;
        int in_paragraph = 0;
        int skipped = 0;  // depth inside annotations and nested tables
        bool open = true;
        // The sheet has room for no more text: the cell being read, cut,
        // and its row up to it end the reading.
        bool cut = false;
        const auto append = [&](std::string_view piece) {
            if (!cells.append_within(text, piece)) cut = true;
        };

        auto close_row = [&]() {
            for (std::uint64_t r = 0;
                 open && r < row_repeat && !row_cells.empty() && row + r < kMaxRows; ++r) {
                for (const auto& [col, stored] : row_cells) {
                    open = cells.add_stored(static_cast<std::uint32_t>(row + r),
                                            static_cast<std::uint32_t>(col), stored);
                    if (!open) break;
                }
            }
            row += row_repeat;
            row_cells.clear();
            if (open && cut) {
                cells.stop();
                open = false;
            }
        };
        auto close_cell = [&]() {
            if (open) {
                if (auto stored = cells.store(value ? *value : text)) {
                    // No more cells than one row of the widest sheet holds.
                    for (std::uint64_t i = 0; i < cell_repeat && column + i < kMaxColumns; ++i)
                        row_cells.emplace_back(column + i, *stored);
                }
                // A value spelled out at length may take the last of the room.
                if (cells.text_room() == 0) cut = true;
            }
            column += cell_repeat;
            in_cell = false;
            // A buffer grown by a long text is let go, not kept for the
            // short ones after it.
            if (text.capacity() > kShortCapacity) std::string().swap(text);
            if (cut) close_row();
        };

        for (auto e = content_.next();; e = content_.next()) {
            if (!e) {
                if (e.error().kind != ExtractError::Kind::ParseFailed)
                    return std::unexpected(e.error());
                return true;
            }
            if (e->kind == EventKind::Eof) {
                // The document's budget ended the part: the rest is unread.
                if (content_.spent()) cells.stop();
                return true;
            }
            const std::string_view name = e->name;
            if (skipped > 0) {
                if (e->kind == EventKind::Start) ++skipped;
                if (e->kind == EventKind::End) --skipped;
                continue;
            }
            const bool opens = e->kind == EventKind::Start || e->kind == EventKind::Empty;
            if (e->kind == EventKind::End && name == "table:table") return true;
            // Met the caps: the rest of the part is never inflated.
            if (!open) return true;
            if (e->kind == EventKind::Start &&
                (name == "office:annotation" || name == "table:table")) {
                skipped = 1;
            } else if (opens && name == "table:table-row") {
                column = 0;
                row_repeat = repeat_count(*e, "table:number-rows-repeated");
                row_cells.clear();
                if (e->kind == EventKind::Empty) close_row();
            } else if (e->kind == EventKind::End && name == "table:table-row") {
                close_row();
            } else if (opens && is_cell(name)) {
                in_cell = true;
                cell_repeat = repeat_count(*e, "table:number-columns-repeated");
                value = typed_value(*e);
                text.clear();
                paragraphs = 0;
                if (e->kind == EventKind::Empty) close_cell();
            } else if (e->kind == EventKind::End && is_cell(name)) {
                if (in_cell) close_cell();
            } else if (!in_cell) {
                continue;
            } else if (opens && (name == "text:p" || name == "text:h")) {
                if (paragraphs++ > 0) append("\n");
                if (e->kind == EventKind::Start) ++in_paragraph;
            } else if (e->kind == EventKind::End && (name == "text:p" || name == "text:h")) {
                --in_paragraph;
            } else if (in_paragraph == 0) {
                continue;
            } else if (opens && name == "text:s") {
                // Held as a count: only the output spells the spaces out.
                // A billion spaces at most, far past any output.
                std::string run;
                space_runs::append(run, static_cast<std::size_t>(std::min<std::uint64_t>(
                                            repeat_count(*e, "text:c"), space_runs::kMaxRun)));
                // A run is kept whole or not at all.
                if (run.size() <= cells.text_room() - std::min(cells.text_room(), text.size()))
                    text += run;
                else
                    cut = true;
            } else if (opens && name == "text:tab") {
                append("\t");
            } else if (opens && name == "text:line-break") {
                append("\n");
            } else if (e->kind == EventKind::Text) {
                append(xml_text(e->body));
            }
        }
    }

    xml::Stream content_;
    std::size_t met_ = 0;  // tables met so far
    int depth_ = 0;        // tables open around the walk
    bool open_ = false;    // the table met last has cells to read
};

}  // namespace

Extracted<Workbook> open_ods(std::string_view bytes, const Limits& limits, Inflated* inflated) {
    auto opened = zip_safe::Archive::open_limited(bytes, limits.max_zip_entries, inflated);
    if (!opened) return std::unexpected(opened.error());
    auto archive = std::make_shared<zip_safe::Archive>(std::move(*opened));
    auto content = archive->stream("content.xml", limits.max_entry_bytes);
    if (!content) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
    // The stream borrows the archive, which the workbook keeps.
    auto stream = std::shared_ptr<TableStream>(
        new TableStream(xml::Stream(std::move(*content), "spreadsheet", kAttributes)),
        [archive](TableStream* tables) { delete tables; });
    Workbook book;
    book.inflated = [archive] { return archive->inflated(); };
    book.next_name = [stream](std::size_t index) { return stream->next_name(index); };
    book.load = [stream, limits](std::size_t index, ReadBudget& budget) {
        return stream->load(index, limits, budget);
    };
    return book;
}

}  // namespace korvel::doctext::spreadsheet
