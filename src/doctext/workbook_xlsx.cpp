// Office Open XML workbooks: the sheet list of "xl/workbook.xml", the parts
// its relationships name, the shared strings, and each sheet's cells.
#include <charconv>
#include <map>
#include <memory>
#include <set>

#include "doctext/workbook_readers.h"
#include "doctext/xml_reader.h"
#include "doctext/xml_text.h"
#include "doctext/zip_safe.h"

namespace korvel::doctext::spreadsheet {

namespace {

using xml::EventKind;

constexpr std::uint32_t kMaxRows = 1048576;

bool opens(const xml::Event& e) {
    return e.kind == EventKind::Start || e.kind == EventKind::Empty;
}

struct SheetEntry {
    std::string name;
    std::string relation;
};

std::vector<SheetEntry> sheet_entries(std::string_view part) {
    std::vector<SheetEntry> sheets;
    xml::Reader reader(part);
    for (auto e = reader.next(); e && e->kind != EventKind::Eof; e = reader.next()) {
        if (!opens(*e) || xml::local_name(e->name) != "sheet") continue;
        auto name = xml::attr(*e, "name");
        auto relation = xml::attr(*e, "r:id");
        sheets.push_back({xml_text(name.value_or("")), xml_text(relation.value_or(""))});
    }
    return sheets;
}

// Relationship id to part name, resolved against "xl/".
std::map<std::string, std::string> relationship_targets(std::string_view part) {
    std::map<std::string, std::string> targets;
    xml::Reader reader(part);
    for (auto e = reader.next(); e && e->kind != EventKind::Eof; e = reader.next()) {
        if (!opens(*e) || xml::local_name(e->name) != "Relationship") continue;
        auto id = xml::attr(*e, "Id");
        auto target = xml::attr(*e, "Target");
        if (!id || !target) continue;
        std::string path = xml_text(*target);
        path = path.starts_with('/') ? path.substr(1) : "xl/" + path;
        targets.emplace(xml_text(*id), std::move(path));
    }
    return targets;
}

// The text of each "si" item, phonetic runs left out; each is kept once,
// however many cells show it.
std::shared_ptr<TextPool> shared_strings(std::string_view part) {
    auto strings = std::make_shared<TextPool>();
    xml::Reader reader(part);
    bool in_text = false;
    int phonetic = 0;
    std::string current;
    for (auto e = reader.next(); e && e->kind != EventKind::Eof; e = reader.next()) {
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

SheetCells sheet_cells(std::string_view part, std::shared_ptr<const TextPool> strings,
                       const Limits& limits, ReadBudget& budget) {
    SheetCells cells(limits, budget, std::move(strings));
    xml::Reader reader(part);
    std::uint32_t row = 0;
    std::uint32_t next_row = 0;
    std::uint32_t next_column = 0;
    CellRef at{};
    bool in_cell = false;
    std::string type;
    std::string raw;
    bool collecting = false;
    int phonetic = 0;
    for (auto e = reader.next(); e && e->kind != EventKind::Eof; e = reader.next()) {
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
    auto read = [archive, limits](std::string_view name) {
        return archive->read(name, limits.max_entry_bytes);
    };
    auto book_part = read("xl/workbook.xml");
    if (!book_part) return std::unexpected(book_part.error());
    if (!*book_part) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
    auto rels = read("xl/_rels/workbook.xml.rels");
    if (!rels) return std::unexpected(rels.error());
    auto strings_part = read("xl/sharedStrings.xml");
    if (!strings_part) return std::unexpected(strings_part.error());

    const std::vector<SheetEntry> entries = sheet_entries(**book_part);
    const auto targets =
        *rels ? relationship_targets(**rels) : std::map<std::string, std::string>{};
    std::shared_ptr<const TextPool> strings =
        *strings_part ? shared_strings(**strings_part) : std::make_shared<TextPool>();

    Workbook book;
    auto parts = std::make_shared<std::vector<std::string>>();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        book.names.push_back(entries[i].name);
        auto target = targets.find(entries[i].relation);
        parts->push_back(target != targets.end()
                             ? target->second
                             : "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
    }
    // A part named by two sheets is read once; the second counts as unreadable.
    auto loaded = std::make_shared<std::set<std::string>>();
    book.load = [read, strings, parts, loaded, limits](
                    std::size_t index, ReadBudget& budget) -> Extracted<SheetCells> {
        const std::string& name = (*parts)[index];
        if (!loaded->insert(name).second)
            return std::unexpected(ExtractError::parse_failed("spreadsheet"));
        auto part = read(name);
        if (!part) return std::unexpected(part.error());
        if (!*part) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
        return sheet_cells(**part, strings, limits, budget);
    };
    return book;
}

}  // namespace korvel::doctext::spreadsheet
