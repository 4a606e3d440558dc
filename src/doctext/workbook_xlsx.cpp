// Office Open XML workbooks: the sheet list of "xl/workbook.xml", the parts
// its relationships name, the shared strings, and each sheet's cells.
#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <set>

#include "doctext/workbook_readers.h"
#include "doctext/xml_reader.h"
#include "doctext/xml_stream.h"
#include "doctext/xml_text.h"
#include "doctext/zip_safe.h"

namespace korvel::doctext::spreadsheet {

namespace {

using xml::EventKind;

constexpr std::uint32_t kMaxRows = 1048576;

bool opens(const xml::Event& e) {
    return e.kind == EventKind::Start || e.kind == EventKind::Empty;
}

// The sheets of the workbook part, met one at a time as they are asked
// for: a list of a million sheets is walked, never held.
class SheetList {
  public:
    explicit SheetList(zip_safe::Part part) : part_(std::move(part)), reader_(*part_) {}
    SheetList(const SheetList&) = delete;
    SheetList& operator=(const SheetList&) = delete;

    // The name of the next sheet; its relationship id is then `relation`.
    std::optional<std::string> next() {
        for (auto e = reader_.next(); e && e->kind != EventKind::Eof; e = reader_.next()) {
            if (!opens(*e) || xml::local_name(e->name) != "sheet") continue;
            relation_ = xml::attr(*e, "r:id").value_or("");
            ++count_;
            return xml_text(xml::attr(*e, "name").value_or(""));
        }
        return std::nullopt;
    }
    std::string_view relation() const { return relation_; }
    // Sheets met so far.
    std::size_t count() const { return count_; }

  private:
    zip_safe::Part part_;
    xml::Reader reader_;
    std::string_view relation_;
    std::size_t count_ = 0;
};

// Relationship ids and targets as written in the relationships part, sorted
// by id: each costs two views into the part, which is kept.
class Relationships {
  public:
    explicit Relationships(zip_safe::Part part) : part_(std::move(part)) {
        if (!part_) return;
        xml::Reader reader(*part_);
        for (auto e = reader.next(); e && e->kind != EventKind::Eof; e = reader.next()) {
            if (!opens(*e) || xml::local_name(e->name) != "Relationship") continue;
            auto id = xml::attr(*e, "Id");
            auto target = xml::attr(*e, "Target");
            if (id && target) targets_.emplace_back(*id, *target);
        }
        // The first of equal ids wins.
        std::stable_sort(targets_.begin(), targets_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    // The part the id names, resolved against "xl/"; none when no
    // relationship has that id.
    std::optional<std::string> target(std::string_view id) const {
        auto at = std::lower_bound(
            targets_.begin(), targets_.end(), id,
            [](const auto& entry, std::string_view key) { return entry.first < key; });
        if (at == targets_.end() || at->first != id) return std::nullopt;
        std::string path = xml_text(at->second);
        return path.starts_with('/') ? path.substr(1) : "xl/" + path;
    }

  private:
    zip_safe::Part part_;
    std::vector<std::pair<std::string_view, std::string_view>> targets_;
};

// The text of each "si" item, phonetic runs left out, read as the part
// inflates; each is kept once, however many cells show it. Sets `cut` when
// the document's budget ended the reading; markup broken part way keeps the
// texts before it.
Extracted<std::shared_ptr<TextPool>> shared_strings(xml::Stream& part, bool& cut) {
    auto strings = std::make_shared<TextPool>();
    bool in_text = false;
    int phonetic = 0;
    std::string current;
    for (auto e = part.next();; e = part.next()) {
        if (!e && e.error().kind != ExtractError::Kind::ParseFailed)
            return std::unexpected(e.error());
        if (!e || e->kind == EventKind::Eof) break;
        const std::string_view local = xml::local_name(e->name);
        if (e->kind == EventKind::Start && local == "rPh") {
            ++phonetic;
        } else if (e->kind == EventKind::End && local == "rPh") {
            --phonetic;
        } else if (e->kind == EventKind::Start && local == "t") {
            in_text = phonetic == 0;
        } else if (e->kind == EventKind::End && local == "t") {
            in_text = false;
        } else if ((e->kind == EventKind::Text || e->kind == EventKind::CData) && in_text) {
            current += e->kind == EventKind::Text ? xml_text(e->body) : std::string(e->body);
        } else if (e->kind == EventKind::End && local == "si") {
            strings->add(current);
            current.clear();
        } else if (e->kind == EventKind::Empty && local == "si") {
            strings->add("");
        }
    }
    cut = part.spent();
    return strings;
}

// The index a shared-string cell names; none when it is no number.
std::optional<std::size_t> string_index(const std::string& raw) {
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), index);
    if (ec != std::errc{} || end != raw.data() + raw.size()) return std::nullopt;
    return index;
}

// The text of a cell that is not a shared string.
std::string value_text(std::string_view type, const std::string& raw) {
    if (type == "b") return raw == "1" ? "true" : raw == "0" ? "false" : raw;
    if (type == "str" || type == "inlineStr" || type == "e" || type == "d") return raw;
    double number = 0;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), number);
    if (ec != std::errc{} || end != raw.data() + raw.size()) return raw;
    return cell_text(number);
}

// The cells of a sheet part, read as it inflates and no further than the
// caps can use. Data that is no UTF-8 or corrupt makes the sheet
// unreadable; markup broken part way keeps the cells before it.
Extracted<SheetCells> sheet_cells(xml::Stream& reader, std::shared_ptr<const TextPool> strings,
                                  const Limits& limits, ReadBudget& budget) {
    SheetCells cells(limits, budget, std::move(strings));
    std::uint32_t row = 0;
    std::uint32_t next_row = 0;
    std::uint32_t next_column = 0;
    CellRef at{};
    bool in_cell = false;
    std::string type;
    std::string raw;
    bool collecting = false;
    int phonetic = 0;
    for (auto e = reader.next();; e = reader.next()) {
        if (!e) {
            if (e.error().kind != ExtractError::Kind::ParseFailed)
                return std::unexpected(e.error());
            break;
        }
        if (e->kind == EventKind::Eof) {
            // The document's budget ended the part: the rest is unread.
            if (reader.spent()) cells.stop();
            break;
        }
        const std::string_view local = xml::local_name(e->name);
        if (opens(*e) && local == "row") {
            row = next_row;
            if (auto r = xml::attr(*e, "r")) {
                std::uint32_t number = 0;
                auto [end, ec] = std::from_chars(r->data(), r->data() + r->size(), number);
                if (ec == std::errc{} && end == r->data() + r->size() && number >= 1 &&
                    number <= kMaxRows)
                    row = number - 1;
            }
            next_row = row + 1;
            next_column = 0;
        } else if (opens(*e) && local == "c") {
            at = CellRef{row, next_column};
            if (auto r = xml::attr(*e, "r")) {
                if (auto parsed = parse_cell_ref(*r)) at = *parsed;
            }
            next_column = at.column + 1;
            in_cell = true;
            type = xml::attr(*e, "t").value_or("");
            raw.clear();
        } else if (e->kind == EventKind::Start && local == "rPh") {
            ++phonetic;
        } else if (e->kind == EventKind::End && local == "rPh") {
            --phonetic;
        } else if (e->kind == EventKind::Start && (local == "v" || local == "t")) {
            collecting = phonetic == 0;
        } else if (e->kind == EventKind::End && (local == "v" || local == "t")) {
            collecting = false;
        } else if (collecting && (e->kind == EventKind::Text || e->kind == EventKind::CData)) {
            raw += e->kind == EventKind::Text ? xml_text(e->body) : std::string(e->body);
        } else if (e->kind == EventKind::End && local == "c" && in_cell) {
            bool open = true;
            if (type == "s") {
                if (auto index = string_index(raw))
                    open = cells.add_shared(at.row, at.column, *index);
            } else {
                open = cells.add(at.row, at.column, value_text(type, raw));
            }
            if (!open) break;
            in_cell = false;
        }
    }
    return cells;
}

}  // namespace

std::optional<CellRef> parse_cell_ref(std::string_view ref) {
    std::size_t at = 0;
    std::uint64_t column = 0;
    while (at < ref.size() &&
           ((ref[at] >= 'A' && ref[at] <= 'Z') || (ref[at] >= 'a' && ref[at] <= 'z'))) {
        column = column * 26 + static_cast<std::uint64_t>((ref[at] | 0x20) - 'a' + 1);
        if (column > kMaxColumns) return std::nullopt;
        ++at;
    }
    if (at == 0 || at == ref.size()) return std::nullopt;
    std::uint64_t row = 0;
    for (; at < ref.size(); ++at) {
        if (ref[at] < '0' || ref[at] > '9') return std::nullopt;
        row = row * 10 + static_cast<std::uint64_t>(ref[at] - '0');
        if (row > kMaxRows) return std::nullopt;
    }
    if (row == 0) return std::nullopt;
    return CellRef{static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(column - 1)};
}

Extracted<Workbook> open_xlsx(std::string_view bytes, const Limits& limits) {
    auto opened = zip_safe::Archive::open_limited(bytes, limits.max_zip_entries);
    if (!opened) return std::unexpected(opened.error());
    auto archive = std::make_shared<zip_safe::Archive>(std::move(*opened));
    auto book_part = archive->read("xl/workbook.xml", limits.max_entry_bytes);
    if (!book_part) return std::unexpected(book_part.error());
    if (!*book_part) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
    auto rels = archive->read("xl/_rels/workbook.xml.rels", limits.max_entry_bytes);
    if (!rels) return std::unexpected(rels.error());

    Workbook book;
    std::shared_ptr<const TextPool> strings = std::make_shared<TextPool>();
    if (auto part = archive->stream("xl/sharedStrings.xml", limits.max_entry_bytes)) {
        // The strings are all kept, so they are read no further than an
        // entry may give: a few kilobytes of a hostile file could
        // otherwise hold tens of megabytes of empty strings.
        part->cap(limits.max_entry_bytes);
        xml::Stream stream(std::move(*part), limits.max_entry_bytes);
        auto read = shared_strings(stream, book.cut_short);
        if (!read) return std::unexpected(read.error());
        strings = std::move(*read);
    }
    auto sheets = std::make_shared<SheetList>(std::move(*book_part));
    auto targets = std::make_shared<const Relationships>(std::move(*rels));
    book.next_name = [sheets](std::size_t index) -> std::optional<std::string> {
        if (index != sheets->count()) return std::nullopt;
        return sheets->next();
    };
    // A part named by two sheets is read once; the second counts as
    // unreadable. Only parts that exist are noted, so there are no more of
    // them than the archive has entries.
    auto loaded = std::make_shared<std::set<zip_safe::PartId>>();
    book.load = [archive, sheets, targets, strings, loaded, limits](
                    std::size_t index, ReadBudget& budget) -> Extracted<SheetCells> {
        const std::string name =
            targets->target(sheets->relation())
                .value_or("xl/worksheets/sheet" + std::to_string(index + 1) + ".xml");
        const auto id = archive->part_id(name);
        if (!id || !loaded->insert(*id).second)
            return std::unexpected(ExtractError::parse_failed("spreadsheet"));
        auto part = archive->stream(name, limits.max_entry_bytes);
        if (!part) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
        xml::Stream stream(std::move(*part), limits.max_entry_bytes);
        return sheet_cells(stream, strings, limits, budget);
    };
    return book;
}

}  // namespace korvel::doctext::spreadsheet
