// Legacy binary workbooks: the "Workbook" stream of a compound file read as
// BIFF8 records. The globals give the sheet names and the shared strings;
// each sheet's records from its BOF to its EOF give the cells.
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

#include "doctext/binary_read.h"
#include "doctext/compound_file.h"
#include "doctext/workbook_readers.h"
#include "sdk/checks_unicode.h"

namespace korvel::doctext::spreadsheet {

namespace {

enum Record : std::uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kContinue = 0x003C,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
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
    // The next record's type, without moving; none at the end.
    std::optional<std::uint16_t> peek() const {
        if (at_ > stream_.size() || stream_.size() - at_ < 4) return std::nullopt;
        return u16(stream_, at_);
    }

  private:
    std::string_view stream_;
    std::size_t at_;
};

void append_chars(std::string& out, std::string_view bytes, bool wide) {
    if (wide) {
        binary::append_utf16(out, bytes);
        return;
    }
    for (char c : bytes) sdk::unicode::append_utf8(out, static_cast<unsigned char>(c));
}

// Reads the strings of an SST record and its CONTINUE records. A string's
// characters may break across records; each piece after a break starts
// with its own flags byte.
class SstReader {
  public:
    explicit SstReader(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

    std::optional<std::string> next_string() {
        auto count = take(2);
        auto flags = take(1);
        if (!count || !flags) return std::nullopt;
        std::uint32_t chars = u16(*count, 0);
        const unsigned char f = static_cast<unsigned char>((*flags)[0]);
        std::uint32_t runs = 0;
        std::uint32_t extra = 0;
        if (f & 0x08) {
            auto r = take(2);
            if (!r) return std::nullopt;
            runs = u16(*r, 0);
        }
        if (f & 0x04) {
            auto e = take(4);
            if (!e) return std::nullopt;
            extra = u32(*e, 0);
        }
        std::string text;
        bool wide = (f & 0x01) != 0;
        while (chars > 0) {
            if (left() == 0) {
                // The characters go on in the next record, after a flags byte.
                if (!advance()) return std::nullopt;
                auto again = take(1);
                if (!again) return std::nullopt;
                wide = (static_cast<unsigned char>((*again)[0]) & 0x01) != 0;
                continue;
            }
            const std::size_t unit = wide ? 2 : 1;
            const std::size_t fits = std::min<std::size_t>(chars, left() / unit);
            if (fits == 0) return std::nullopt;
            append_chars(text, take(fits * unit).value(), wide);
            chars -= static_cast<std::uint32_t>(fits);
        }
        if (!skip(std::uint64_t{runs} * 4 + extra)) return std::nullopt;
        return text;
    }

  private:
    std::size_t left() const { return piece_ < pieces_.size() ? pieces_[piece_].size() - at_ : 0; }
    bool advance() {
        if (piece_ + 1 >= pieces_.size()) return false;
        ++piece_;
        at_ = 0;
        return true;
    }
    // `n` bytes within the current piece, moving to the next one first when
    // this one is used up.
    std::optional<std::string_view> take(std::size_t n) {
        if (left() == 0 && !advance()) return std::nullopt;
        if (left() < n) return std::nullopt;
        auto bytes = pieces_[piece_].substr(at_, n);
        at_ += n;
        return bytes;
    }
    bool skip(std::uint64_t n) {
        while (n > 0) {
            if (left() == 0 && !advance()) return false;
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, left()));
            at_ += step;
            n -= step;
        }
        return true;
    }

    std::vector<std::string_view> pieces_;
    std::size_t piece_ = 0;
    std::size_t at_ = 0;
};

// An XLUnicodeString (16-bit count) or ShortXLUnicodeString (8-bit count).
std::string unicode_string(std::string_view data, std::size_t at, bool short_count) {
    const std::size_t head = short_count ? 2 : 3;
    if (data.size() < at + head) return {};
    const std::size_t chars = short_count ? static_cast<unsigned char>(data[at]) : u16(data, at);
    const bool wide = (static_cast<unsigned char>(data[at + head - 1]) & 0x01) != 0;
    const std::size_t bytes = std::min(chars * (wide ? 2 : 1), data.size() - at - head);
    std::string text;
    append_chars(text, data.substr(at + head, bytes), wide);
    return text;
}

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

struct Globals {
    std::vector<std::string> names;
    std::vector<std::uint32_t> offsets;
    // Kept once, however many cells show them.
    std::shared_ptr<TextPool> strings = std::make_shared<TextPool>();
};

Globals read_globals(std::string_view stream) {
    Globals globals;
    Records records(stream, 0);
    while (auto record = records.next()) {
        if (record->type == kEof) break;
        if (record->type == kBoundSheet && record->data.size() >= 8) {
            globals.offsets.push_back(u32(record->data, 0));
            globals.names.push_back(unicode_string(record->data, 6, true));
        } else if (record->type == kSst && record->data.size() >= 8) {
            std::vector<std::string_view> pieces{record->data.substr(8)};
            while (records.peek() == kContinue) {
                // A CONTINUE whose declared length runs past the stream ends
                // the records, as any cut record does.
                auto piece = records.next();
                if (!piece) break;
                pieces.push_back(piece->data);
            }
            SstReader reader(std::move(pieces));
            // Strings are kept as they are read, not counted out from the
            // record's declared total.
            while (auto text = reader.next_string()) globals.strings->add(*text);
        }
    }
    return globals;
}

// Reads one sheet's cells, spending at most `budget` bytes of records.
SheetCells read_sheet(std::string_view stream, std::size_t at,
                      std::shared_ptr<const TextPool> strings, const Limits& limits,
                      std::size_t& budget, ReadBudget& read_budget) {
    SheetCells cells(limits, read_budget, std::move(strings));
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
            if (!cells.add(pending.row, pending.column, unicode_string(d, 0, false))) break;
            string_pending = false;
            continue;
        }
        if (d.size() < 6) continue;
        const std::uint32_t row = u16(d, 0);
        const std::uint32_t column = u16(d, 2);
        std::optional<std::string> text;
        switch (record->type) {
            case kLabelSst:
                if (d.size() >= 10 && !cells.add_shared(row, column, u32(d, 6))) return cells;
                break;
            case kLabel:
                text = unicode_string(d, 6, false);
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
    auto globals = std::make_shared<Globals>(read_globals(held->bytes()));
    Workbook book;
    book.names = globals->names;
    // A substream named by two sheets is read once; the second counts as
    // unreadable, so a crafted sheet list cannot make the work grow.
    // Sheets whose records overlap cannot make it grow past a few readings
    // of the whole stream either.
    auto seen = std::make_shared<std::set<std::uint32_t>>();
    auto budget = std::make_shared<std::size_t>(4 * held->bytes().size());
    book.load = [held, globals, seen, budget, limits](
                    std::size_t index, ReadBudget& read_budget) -> Extracted<SheetCells> {
        const std::string_view stream = held->bytes();
        const std::uint32_t offset = globals->offsets[index];
        if (!seen->insert(offset).second || offset >= stream.size() || *budget == 0)
            return std::unexpected(ExtractError::parse_failed("spreadsheet"));
        return read_sheet(stream, offset, globals->strings, limits, *budget, read_budget);
    };
    return book;
}

}  // namespace korvel::doctext::spreadsheet
