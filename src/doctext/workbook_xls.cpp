// Legacy binary workbooks: the "Workbook" stream of a compound file read as
// BIFF8 records, or the "Book" stream of an Excel 95 workbook as the BIFF5
// records they grew from. The globals give the sheet names, the code page
// and where the shared strings lie; each sheet's records from its BOF to
// its EOF give the cells.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "doctext/binary_read.h"
#include "doctext/code_page.h"
#include "doctext/compound_file.h"
#include "doctext/workbook_readers.h"
#include "doctext/xls_shared_strings.h"
#include "sdk/checks_unicode.h"

namespace korvel::doctext::spreadsheet {

namespace {

enum Record : std::uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kCodePage = 0x0042,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kBof = 0x0809,
};

using binary::u16;
using binary::u32;

double f64(std::string_view b, std::size_t at) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(b[at + i]);
    return std::bit_cast<double>(bits);
}

struct RecordView {
    std::uint16_t type;
    std::string_view data;
};

// Walks the records of a stream from an offset; none at the end or at a
// record that runs past it.
class Records {
  public:
    Records(std::string_view stream, std::size_t at) : stream_(stream), at_(at) {}
    std::optional<RecordView> next() {
        if (at_ > stream_.size() || stream_.size() - at_ < 4) return std::nullopt;
        const std::uint16_t type = u16(stream_, at_);
        const std::uint16_t length = u16(stream_, at_ + 2);
        if (stream_.size() - at_ - 4 < length) return std::nullopt;
        RecordView record{type, stream_.substr(at_ + 4, length)};
        at_ += 4 + std::size_t{length};
        return record;
    }

  private:
    std::string_view stream_;
    std::size_t at_;
};

// How the workbook writes its strings. BIFF8 writes each as UTF-16 or, when
// every character is below 256, a byte each, a flags byte telling which
// (an XLUnicodeString); BIFF5 writes its bytes in the workbook's code page.
// Either way the count comes first, in 16 bits (8 for a sheet name).
class Strings {
  public:
    Strings(bool unicode, std::uint16_t code_page)
        : unicode_(unicode),
          code_page_(unicode ? nullptr : std::make_unique<CodePage>(code_page)) {}

    // The string whose count starts at `at` in a record's data; what the
    // record holds of it when it is cut short.
    std::string at(std::string_view data, std::size_t at, bool short_count) const {
        const std::size_t head = (short_count ? 1 : 2) + (unicode_ ? 1 : 0);
        if (data.size() < at + head) return {};
        const std::size_t chars =
            short_count ? static_cast<unsigned char>(data[at]) : u16(data, at);
        const bool wide = unicode_ && (static_cast<unsigned char>(data[at + head - 1]) & 0x01) != 0;
        const std::string_view bytes =
            data.substr(at + head, std::min(chars * (wide ? 2 : 1), data.size() - at - head));
        std::string text;
        if (unicode_)
            binary::append_chars(text, bytes, wide);
        else
            code_page_->append(text, bytes);
        return text;
    }

  private:
    bool unicode_;
    std::unique_ptr<CodePage> code_page_;
};

double rk_number(std::uint32_t rk) {
    double value = 0;
    if (rk & 0x02) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        value = std::bit_cast<double>(std::uint64_t{rk & 0xFFFFFFFC} << 32);
    }
    return (rk & 0x01) ? value / 100 : value;
}

std::string error_code(std::uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        default:
            return "#DATA!";
    }
}

// Characters in a UTF-8 text: its lead bytes.
std::size_t chars_of(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A sheet's heading writes this many characters besides its name: "## "
// and a line feed.
constexpr std::size_t kHeadingChars = 4;

// The BIFF version a BOF record names: BIFF8 writes 0x0600, BIFF5 and
// BIFF7 0x0500.
constexpr std::uint16_t kBiff8 = 0x0600;
// The code page of a workbook that names none.
constexpr std::uint16_t kWindowsLatin = 1252;

struct Globals {
    std::vector<std::string> names;
    std::vector<std::uint32_t> offsets;
    // Where the shared-string tables lie in the stream.
    std::vector<std::uint32_t> tables;
    std::shared_ptr<const Strings> strings;
};

// The sheets worth listing and where the shared strings lie. A sheet whose
// substream lies past the stream, or starts where a sheet listed before it
// starts, could never be read: it is not listed. Nor is a sheet that could
// only come after the output is full, since every sheet read writes its
// heading: the list stops at the first sheet whose heading would start past
// the output cap, however many more the globals name.
Globals read_globals(std::string_view stream, const Limits& limits) {
    Globals globals;
    // The version and the code page come before any string: the BOF opens
    // the stream, and writers put the code page ahead of the sheets.
    bool unicode = true;
    std::uint16_t code_page = kWindowsLatin;
    std::vector<bool> taken;
    std::size_t headings = 0;  // characters of the headings listed so far
    Records records(stream, 0);
    for (bool first = true; auto record = records.next(); first = false) {
        if (record->type == kEof) break;
        if (first && record->type == kBof && record->data.size() >= 2) {
            unicode = u16(record->data, 0) == kBiff8;
        } else if (record->type == kCodePage && record->data.size() >= 2) {
            code_page = u16(record->data, 0);
        } else if (record->type == kBoundSheet && record->data.size() >= 8) {
            if (!globals.strings) globals.strings = std::make_shared<Strings>(unicode, code_page);
            const std::uint32_t offset = u32(record->data, 0);
            if (headings > limits.max_output_chars || offset >= stream.size()) continue;
            if (taken.empty()) taken.resize(stream.size());
            if (taken[offset]) continue;
            taken[offset] = true;
            std::string name = globals.strings->at(record->data, 6, true);
            headings += chars_of(name) + kHeadingChars;
            globals.offsets.push_back(offset);
            globals.names.push_back(std::move(name));
        } else if (record->type == kSst && record->data.size() >= 8) {
            // Its strings are read where they lie, as cells ask for them.
            globals.tables.push_back(
                static_cast<std::uint32_t>(record->data.data() - stream.data()));
        }
    }
    if (!globals.strings) globals.strings = std::make_shared<Strings>(unicode, code_page);
    return globals;
}

// The sheet's cell showing shared string `index`, its text stored once
// however many cells show it (`stored` remembers where); false once the
// sheet is full.
bool add_shared(SheetCells& cells, xls::SharedStrings& strings,
                std::unordered_map<std::uint32_t, std::uint32_t>& stored, std::uint32_t row,
                std::uint32_t column, std::uint32_t index) {
    if (cells.full()) return false;
    if (auto known = stored.find(index); known != stored.end())
        return cells.add_stored(row, column, known->second);
    std::string text;
    // A string that is missing or empty shows nothing.
    if (!strings.text(index, text)) return true;
    const std::uint32_t id = *cells.store(text);
    stored.emplace(index, id);
    return cells.add_stored(row, column, id);
}

// Reads one sheet's cells, spending at most `budget` bytes of records.
SheetCells read_sheet(std::string_view stream, std::size_t at, const Strings& texts,
                      xls::SharedStrings& strings, const Limits& limits, std::size_t& budget,
                      ReadBudget& read_budget) {
    SheetCells cells(limits, read_budget);
    // Only strings with characters are remembered, and only as many as
    // the sheet keeps cells.
    std::unordered_map<std::uint32_t, std::uint32_t> stored;
    Records records(stream, at);
    auto first = records.next();
    if (!first || first->type != kBof) return cells;
    // A FORMULA whose result is text names the cell its STRING record fills.
    CellRef pending{};
    bool string_pending = false;
    while (auto record = records.next()) {
        const std::string_view d = record->data;
        if (record->type == kEof || budget < d.size() + 4) break;
        budget -= d.size() + 4;
        if (record->type == kString && string_pending) {
            if (!cells.add(pending.row, pending.column, texts.at(d, 0, false))) break;
            string_pending = false;
            continue;
        }
        if (d.size() < 6) continue;
        const std::uint32_t row = u16(d, 0);
        const std::uint32_t column = u16(d, 2);
        std::optional<std::string> text;
        switch (record->type) {
            case kLabelSst:
                if (d.size() >= 10 && !add_shared(cells, strings, stored, row, column, u32(d, 6)))
                    return cells;
                break;
            // A string with font runs: the runs follow it and are not read.
            case kLabel:
            case kRString:
                text = texts.at(d, 6, false);
                break;
            case kNumber:
                if (d.size() >= 14) text = cell_text(f64(d, 6));
                break;
            case kRk:
                if (d.size() >= 10) text = cell_text(rk_number(u32(d, 6)));
                break;
            case kBoolErr:
                if (d.size() >= 8) {
                    const auto value = static_cast<std::uint8_t>(d[6]);
                    text = d[7] != 0 ? error_code(value) : cell_text(value != 0);
                }
                break;
            case kMulRk:
                for (std::size_t off = 4; off + 6 <= d.size() - 2; off += 6) {
                    const std::uint32_t col = column + static_cast<std::uint32_t>((off - 4) / 6);
                    if (!cells.add(row, col, cell_text(rk_number(u32(d, off + 2))))) return cells;
                }
                break;
            case kFormula:
                if (d.size() < 14) break;
                if (u16(d, 12) != 0xFFFF) {
                    text = cell_text(f64(d, 6));
                } else if (d[6] == 0) {
                    pending = CellRef{row, column};
                    string_pending = true;
                } else if (d[6] == 1) {
                    text = cell_text(d[8] != 0);
                } else if (d[6] == 2) {
                    text = error_code(static_cast<std::uint8_t>(d[8]));
                }
                break;
            default:
                break;
        }
        if (text && !cells.add(row, column, std::move(*text))) break;
        // Numbers spelled out at length may take the last of the room for
        // text: nothing more is read.
        if (cells.text_room() == 0) {
            cells.stop();
            break;
        }
    }
    return cells;
}

}  // namespace

Extracted<Workbook> open_xls(std::string_view bytes, const Limits& limits) {
    auto file = compound::File::open(bytes);
    if (!file) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
    auto stream = file->read_stream("Workbook");
    if (!stream) stream = file->read_stream("Book");
    if (!stream) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
    // Usually borrowed from `bytes`; a scattered stream is gathered once.
    auto held = std::make_shared<compound::Stream>(std::move(*stream));
    Globals globals = read_globals(held->bytes(), limits);
    Workbook book;
    book.names = std::move(globals.names);
    auto offsets = std::make_shared<std::vector<std::uint32_t>>(std::move(globals.offsets));
    auto strings = std::make_shared<xls::SharedStrings>(held->bytes(), std::move(globals.tables));
    std::shared_ptr<const Strings> texts = std::move(globals.strings);
    // Sheets whose records overlap cannot make the work grow past a few
    // readings of the whole stream.
    auto budget = std::make_shared<std::size_t>(4 * held->bytes().size());
    book.load = [held, offsets, texts, strings, budget, limits](
                    std::size_t index, ReadBudget& read_budget) -> Extracted<SheetCells> {
        if (*budget == 0) return std::unexpected(ExtractError::parse_failed("spreadsheet"));
        return read_sheet(held->bytes(), (*offsets)[index], *texts, *strings, limits, *budget,
                          read_budget);
    };
    return book;
}

}  // namespace korvel::doctext::spreadsheet
