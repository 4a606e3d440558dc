#include "doctext/xls_shared_strings.h"

#include <algorithm>
#include <optional>

#include "doctext/binary_read.h"

namespace korvel::doctext::spreadsheet::xls {

namespace {

constexpr std::uint16_t kContinue = 0x003C;
// The table's own header: its total and unique string counts.
constexpr std::size_t kTableHeader = 8;
// A mark every so many strings: finding a string walks fewer than this
// many before it, and the marks take a few bits per string.
constexpr std::uint32_t kStride = 32;

using binary::u16;
using binary::u32;

}  // namespace

// Reads strings from a place in the table. A string's characters may
// break across records; each piece after a break starts with its own flags
// byte.
class SharedStrings::Cursor {
  public:
    Cursor(std::string_view stream, const Mark& mark)
        : stream_(stream),
          table_(mark.table),
          record_(mark.record),
          end_(mark.record + u16(stream, mark.record - 2)),
          at_(mark.at) {}

    Mark mark() const { return {table_, record_, at_}; }
    std::size_t table() const { return table_; }

    // The string that starts here, its characters appended to `text` when
    // given; false when the table ends before it does.
    bool next(std::string* text, bool& filled) {
        auto count = take(2);
        auto flags = take(1);
        if (!count || !flags) return false;
        std::uint32_t chars = u16(*count, 0);
        filled = chars > 0;
        const auto f = static_cast<unsigned char>((*flags)[0]);
        std::uint32_t runs = 0;
        std::uint32_t extra = 0;
        if (f & 0x08) {
            auto r = take(2);
            if (!r) return false;
            runs = u16(*r, 0);
        }
        if (f & 0x04) {
            auto e = take(4);
            if (!e) return false;
            extra = u32(*e, 0);
        }
        bool wide = (f & 0x01) != 0;
        while (chars > 0) {
            if (left() == 0) {
                // The characters go on in the next record, after a flags byte.
                if (!advance()) return false;
                auto again = take(1);
                if (!again) return false;
                wide = (static_cast<unsigned char>((*again)[0]) & 0x01) != 0;
                continue;
            }
            const std::size_t unit = wide ? 2 : 1;
            const std::size_t fits = std::min<std::size_t>(chars, left() / unit);
            if (fits == 0) return false;
            const std::string_view bytes = stream_.substr(at_, fits * unit);
            at_ += fits * unit;
            if (text != nullptr) binary::append_chars(*text, bytes, wide);
            chars -= static_cast<std::uint32_t>(fits);
        }
        return skip(std::uint64_t{runs} * 4 + extra);
    }

  private:
    std::size_t left() const { return end_ - at_; }
    // On to the CONTINUE record that follows, when there is one whole.
    bool advance() {
        const std::size_t next = end_;
        if (stream_.size() - next < 4 || u16(stream_, next) != kContinue) return false;
        const std::size_t length = u16(stream_, next + 2);
        if (stream_.size() - next - 4 < length) return false;
        record_ = next + 4;
        end_ = record_ + length;
        at_ = record_;
        return true;
    }
    // `n` bytes within the current record, moving to the next one first
    // when this one is used up.
    std::optional<std::string_view> take(std::size_t n) {
        if (left() == 0 && !advance()) return std::nullopt;
        if (left() < n) return std::nullopt;
        const std::string_view bytes = stream_.substr(at_, n);
        at_ += n;
        return bytes;
    }
    bool skip(std::uint64_t n) {
        while (n > 0) {
            if (left() == 0 && !advance()) return false;
            const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(n, left()));
            at_ += step;
            n -= step;
        }
        return true;
    }

    std::string_view stream_;
    std::size_t table_;
    std::size_t record_;  // the current record's data
    std::size_t end_;     // and its end
    std::size_t at_;
};

SharedStrings::SharedStrings(std::string_view stream, std::vector<std::uint32_t> tables)
    : stream_(stream), tables_(std::move(tables)) {
    ended_ = tables_.empty();
    if (!ended_) frontier_ = table_start(0);
}

SharedStrings::Mark SharedStrings::table_start(std::size_t table) const {
    return {table, tables_[table], tables_[table] + kTableHeader};
}

bool SharedStrings::step(Cursor& cursor, std::string* text, bool& filled) const {
    for (;;) {
        if (text != nullptr) text->clear();
        if (cursor.next(text, filled)) return true;
        // A cut string ends its table; the next table's strings follow.
        if (cursor.table() + 1 >= tables_.size()) return false;
        cursor = Cursor(stream_, table_start(cursor.table() + 1));
    }
}

bool SharedStrings::reach(std::uint32_t index) {
    if (ended_ || filled_.size() > index) return filled_.size() > index;
    Cursor cursor(stream_, frontier_);
    while (filled_.size() <= index) {
        const Mark start = cursor.mark();
        bool filled = false;
        if (!step(cursor, nullptr, filled)) {
            ended_ = true;
            break;
        }
        // Walking from the mark meets any table that ends before the
        // string as this walk did.
        if (filled_.size() % kStride == 0) marks_.push_back(start);
        filled_.push_back(filled);
    }
    frontier_ = cursor.mark();
    return filled_.size() > index;
}

bool SharedStrings::text(std::uint32_t index, std::string& text) {
    if (!reach(index) || !filled_[index]) return false;
    Cursor cursor(stream_, marks_[index / kStride]);
    bool filled = false;
    for (std::uint32_t k = index - index % kStride; k < index; ++k) step(cursor, nullptr, filled);
    return step(cursor, &text, filled);
}

}  // namespace korvel::doctext::spreadsheet::xls
