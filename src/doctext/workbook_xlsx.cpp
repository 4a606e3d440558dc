// Office Open XML workbooks: the sheet list of "xl/workbook.xml", the parts
// its relationships name, the shared strings, and each sheet's cells.
#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <set>

#include "doctext/workbook_readers.h"
#include "doctext/xml_reader.h"
#include "doctext/xml_stream.h"
#include "doctext/xml_text.h"
#include "doctext/zip_safe.h"
#include "nostr/utf8.h"

namespace korvel::doctext::spreadsheet {

namespace {

using xml::EventKind;

constexpr std::uint32_t kMaxRows = 1048576;

bool opens(const xml::Event& e) {
    return e.kind == EventKind::Start || e.kind == EventKind::Empty;
}

// The code unit an escape "_xHHHH_" at the start of `text` spells; none
// when it is no such escape.
std::optional<char32_t> escaped_unit(std::string_view text) {
    if (text.size() < 7 || !text.starts_with("_x") || text[6] != '_') return std::nullopt;
    char32_t unit = 0;
    for (const char c : text.substr(2, 4)) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
}

// Decodes the escapes of a workbook string in place: an Office Open XML
// string spells a character that XML cannot carry as "_xHHHH_", its UTF-16
// code unit in hexadecimal, and an underscore that would start such a text
// as "_x005F_". A surrogate pair takes two escapes; a lone surrogate stays
// as written.
void decode_escapes(std::string& text) {
    if (text.find("_x") == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    const std::string_view in = text;
    std::size_t at = 0;
    while (at < in.size()) {
        const std::size_t start = in.find("_x", at);
        if (start == std::string_view::npos) break;
        out.append(in.substr(at, start - at));
        at = start;
        auto unit = escaped_unit(in.substr(at));
        std::size_t length = 7;
        if (unit && *unit >= 0xD800 && *unit <= 0xDBFF) {
            const auto low = escaped_unit(in.substr(at + 7));
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                unit = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                length = 14;
            }
        }
        if (!unit || (*unit >= 0xD800 && *unit <= 0xDFFF)) {
            out += '_';
            ++at;
            continue;
        }
        nostr::append_utf8(out, *unit);
        at += length;
    }
    out.append(in.substr(at));
    text = std::move(out);
}

// A relationship id as the sheet list and the relationships part name it:
// a hash, so that neither part is held to compare them.
std::uint64_t relation_key(std::string_view id) {
    return std::hash<std::string_view>{}(id);
}

// The sheets of the workbook part, met one at a time as they are asked
// for while the part inflates: a list of a million sheets is walked, never
// held. Markup broken part way, or data that is no UTF-8, ends the list.
class SheetList {
  public:
    explicit SheetList(xml::Stream part) : part_(std::move(part)) {}
    SheetList(const SheetList&) = delete;
    SheetList& operator=(const SheetList&) = delete;

    // The name of the next sheet; its relationship id is then `relation`.
    std::optional<std::string> next() {
        for (auto e = part_.next(); e && e->kind != EventKind::Eof; e = part_.next()) {
            if (!opens(*e) || xml::local_name(e->name) != "sheet") continue;
            relation_ = relation_key(xml::attr(*e, "r:id").value_or(""));
            ++count_;
            std::string name = xml_text(xml::attr(*e, "name").value_or(""));
            decode_escapes(name);
            return name;
        }
        return std::nullopt;
    }
    std::uint64_t relation() const { return relation_; }
    // Sheets met so far.
    std::size_t count() const { return count_; }

  private:
    xml::Stream part_;
    std::uint64_t relation_ = 0;
    std::size_t count_ = 0;
};

// A part of the workbook read as it inflates, its tags asked for
// `attributes`, no further than an entry may give; `TooLarge` when it
// declares more. None when it is missing.
Extracted<std::optional<xml::Stream>> open_part(zip_safe::Archive& archive, std::string_view name,
                                                std::span<const std::string_view> attributes,
                                                const Limits& limits) {
    const auto id = archive.part_id(name);
    if (!id) return std::nullopt;
    if (id->size > limits.max_entry_bytes) return std::unexpected(ExtractError::too_large());
    auto stream = archive.stream(name, limits.max_entry_bytes);
    if (!stream) return std::nullopt;
    return std::optional<xml::Stream>(std::in_place, std::move(*stream), "spreadsheet", attributes);
}

// What the readers of each part ask its tags for.
constexpr std::string_view kSheetListAttributes[] = {"name", "r:id"};
constexpr std::string_view kRelationshipAttributes[] = {"Id", "Target"};
constexpr std::string_view kCellAttributes[] = {"r", "t"};

// The workbook's relationships, read once as their part inflates: each
// kept as its id's key and the archive entry its target names, if any, in
// twelve bytes. They are all kept, however many the part lists (a workbook
// may list thousands of styles before its sheets): a relationship takes
// some forty bytes of markup, so they cost less than their part. The first
// of equal ids wins.
class Relationships {
  public:
    static Extracted<Relationships> read(zip_safe::Archive& archive, const Limits& limits) {
        Relationships relationships;
        const std::string_view name = "xl/_rels/workbook.xml.rels";
        auto part = open_part(archive, name, kRelationshipAttributes, limits);
        if (!part) return std::unexpected(part.error());
        if (!*part) return relationships;
        auto& kept = relationships.kept_;
        for (auto e = (*part)->next();; e = (*part)->next()) {
            if (!e && e.error().kind != ExtractError::Kind::ParseFailed)
                return std::unexpected(e.error());
            if (!e || e->kind == EventKind::Eof) break;
            if (!opens(*e) || xml::local_name(e->name) != "Relationship") continue;
            auto id = xml::attr(*e, "Id");
            auto target = xml::attr(*e, "Target");
            if (!id || !target) continue;
            std::string path = xml_text(*target);
            path = path.starts_with('/') ? path.substr(1) : "xl/" + path;
            kept.push_back(Kept::of(relation_key(*id), archive.entry_index(path)));
        }
        // The first of equal ids wins.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Kept& a, const Kept& b) { return a.key() < b.key(); });
        kept.erase(std::unique(kept.begin(), kept.end(),
                               [](const Kept& a, const Kept& b) { return a.key() == b.key(); }),
                   kept.end());
        return relationships;
    }

    enum class Found { None, Part, NoPart };
    struct Target {
        Found found = Found::None;
        std::uint64_t entry = 0;
    };
    // What the id names: an archive entry, a target the archive lacks
    // (`NoPart`), or nothing when no relationship has that id.
    Target target(std::uint64_t key) const {
        auto at =
            std::lower_bound(kept_.begin(), kept_.end(), key,
                             [](const Kept& entry, std::uint64_t k) { return entry.key() < k; });
        if (at == kept_.end() || at->key() != key) return {Found::None, 0};
        if (at->entry == kNoEntry) return {Found::NoPart, 0};
        return {Found::Part, at->entry};
    }

  private:
    // An archive has far fewer entries than this index.
    static constexpr std::uint32_t kNoEntry = UINT32_MAX;
    struct Kept {
        std::uint32_t high;
        std::uint32_t low;
        std::uint32_t entry;
        static Kept of(std::uint64_t key, std::optional<std::uint32_t> entry) {
            return {static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key),
                    entry.value_or(kNoEntry)};
        }
        std::uint64_t key() const { return std::uint64_t{high} << 32 | low; }
    };
    std::vector<Kept> kept_;
};

// A text is gathered in one buffer; one that grew with a long text
// is let go rather than kept for the short ones after it.
void release_if_long(std::string& buffer) {
    constexpr std::size_t kShortCapacity = 64 * 1024;
    if (buffer.capacity() > kShortCapacity) std::string().swap(buffer);
}

// The text of each "si" item, phonetic runs left out, read as the part
// inflates; each is kept once, however many cells show it. The strings are
// held while every sheet is read, so they take no more than `allowance()`
// bytes, which grows with what was read (a string costs its bytes and four
// more): past it, as where the document's budget ended the reading, `cut`
// is set. Markup broken part way keeps the texts before it. The part gives
// at most `most` bytes, and its strings no more.
constexpr std::size_t kPerString = 4;

template <typename Allowance>
Extracted<std::shared_ptr<TextPool>> shared_strings(xml::Stream& part, Allowance allowance,
                                                    std::size_t most, bool& cut) {
    auto strings = std::make_shared<TextPool>(false, most);
    const auto held = [&] { return strings->bytes() + kPerString * strings->size(); };
    const auto keep = [&](std::string& text) {
        decode_escapes(text);
        if (held() + kPerString + text.size() > allowance()) return false;
        strings->add(text);
        return true;
    };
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
            append_bounded(current,
                           e->kind == EventKind::Text ? xml_text(e->body) : std::string(e->body),
                           most);
            if (const std::size_t most = allowance(); held() + kPerString + current.size() > most) {
                // The string is kept as far as the allowance goes, as a
                // sheet keeps a long cell, and is the last one read.
                std::size_t fits = most - std::min(most, held() + kPerString);
                while (fits > 0 && (static_cast<unsigned char>(current[fits]) & 0xC0) == 0x80)
                    --fits;
                current.resize(std::min(fits, current.size()));
                keep(current);
                cut = true;
                return strings;
            }
        } else if (e->kind == EventKind::End && local == "si") {
            if (!keep(current)) {
                cut = true;
                return strings;
            }
            current.clear();
            release_if_long(current);
        } else if (e->kind == EventKind::Empty && local == "si") {
            if (std::string none; !keep(none)) {
                cut = true;
                return strings;
            }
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

// The text of a cell that is not a shared string, when it is not `raw` as
// written.
std::optional<std::string> value_text(std::string_view type, const std::string& raw) {
    if (type == "b") {
        if (raw == "1") return "true";
        if (raw == "0") return "false";
        return std::nullopt;
    }
    if (type == "str" || type == "inlineStr" || type == "e" || type == "d") return std::nullopt;
    double number = 0;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), number);
    if (ec != std::errc{} || end != raw.data() + raw.size()) return std::nullopt;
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
    // Keeps the cell just read; false once the sheet holds all it can use.
    const auto close_cell = [&] {
        bool open = true;
        if (type == "s") {
            if (auto index = string_index(raw)) open = cells.add_shared(at.row, at.column, *index);
        } else {
            const auto value = value_text(type, raw);
            if (!value && (type == "inlineStr" || type == "str")) decode_escapes(raw);
            open = cells.add(at.row, at.column, value ? *value : raw);
        }
        release_if_long(raw);
        in_cell = false;
        return open;
    };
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
            // The sheet has room for no more text: the cell, cut, ends the
            // reading.
            if (!cells.append_within(
                    raw, e->kind == EventKind::Text ? xml_text(e->body) : std::string(e->body))) {
                close_cell();
                cells.stop();
                break;
            }
        } else if (e->kind == EventKind::End && local == "c" && in_cell) {
            if (!close_cell()) break;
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

Extracted<Workbook> open_xlsx(std::string_view bytes, const Limits& limits, Inflated* inflated) {
    auto opened = zip_safe::Archive::open_limited(bytes, limits.max_zip_entries, inflated);
    if (!opened) return std::unexpected(opened.error());
    auto archive = std::make_shared<zip_safe::Archive>(std::move(*opened));
    auto book_part = open_part(*archive, "xl/workbook.xml", kSheetListAttributes, limits);
    if (!book_part) return std::unexpected(book_part.error());
    if (!*book_part) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
    auto rels = Relationships::read(*archive, limits);
    if (!rels) return std::unexpected(rels.error());

    Workbook book;
    std::shared_ptr<const TextPool> strings = std::make_shared<TextPool>();
    if (auto part = archive->stream("xl/sharedStrings.xml", limits.max_entry_bytes)) {
        // The strings are all kept, so they are read no further than an
        // entry may give: a few kilobytes of a hostile file could
        // otherwise hold tens of megabytes of empty strings.
        part->cap(limits.max_entry_bytes);
        xml::Stream stream(std::move(*part), "spreadsheet", {});
        const auto allowance = [&] {
            return held_text_allowance(bytes.size() + archive->inflated());
        };
        auto read = shared_strings(stream, allowance, limits.max_entry_bytes, book.cut_short);
        if (!read) return std::unexpected(read.error());
        strings = std::move(*read);
        book.held_bytes = strings->bytes() + kPerString * strings->size();
    }
    book.inflated = [archive] { return archive->inflated(); };
    // The sheet list streams from the archive, which the workbook keeps.
    auto sheets = std::shared_ptr<SheetList>(new SheetList(std::move(**book_part)),
                                             [archive](SheetList* list) { delete list; });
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
        const auto target = targets->target(sheets->relation());
        if (target.found == Relationships::Found::NoPart)
            return std::unexpected(ExtractError::parse_failed("spreadsheet"));
        const std::string name = target.found == Relationships::Found::Part
                                     ? std::string(archive->entry_name(target.entry))
                                     : "xl/worksheets/sheet" + std::to_string(index + 1) + ".xml";
        const auto id = archive->part_id(name);
        if (!id || !loaded->insert(*id).second)
            return std::unexpected(ExtractError::parse_failed("spreadsheet"));
        auto part = archive->stream(name, limits.max_entry_bytes);
        if (!part) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
        xml::Stream stream(std::move(*part), "spreadsheet", kCellAttributes);
        return sheet_cells(stream, strings, limits, budget);
    };
    return book;
}

}  // namespace korvel::doctext::spreadsheet
