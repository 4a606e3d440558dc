// The shared strings of a legacy binary workbook, read where they lie in the
// workbook stream: an SST record and the CONTINUE records after it. A
// string is found by walking the table from a mark set every few strings,
// and only as far as cells have asked, so the table costs a few bits per
// string, whatever their number, and a string no cell shows is never
// decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::doctext::spreadsheet::xls {

class SharedStrings {
  public:
    // `tables`: the offsets in `stream` of the SST records' data, in the
    // order the globals list them; their strings are numbered on from one
    // table to the next. The stream must outlive this.
    SharedStrings(std::string_view stream, std::vector<std::uint32_t> tables);

    // String `index` as UTF-8 into `text` (replacing it); false when there
    // is no such string or it is empty.
    bool text(std::uint32_t index, std::string& text);

  private:
    // Where a string starts: the table, the record holding its first byte
    // (as the offset of that record's data) and the byte.
    struct Mark {
        std::size_t table;
        std::size_t record;
        std::size_t at;
    };
    class Cursor;

    // Walks the table on until string `index` has been passed or the
    // strings end; false when they end first.
    bool reach(std::uint32_t index);
    // The start of table `table`'s first string.
    Mark table_start(std::size_t table) const;
    // The next string from `cursor` (into `text` when given), going on to
    // the next table where one ends; false once the last has ended.
    bool step(Cursor& cursor, std::string* text, bool& filled) const;

    std::string_view stream_;
    std::vector<std::uint32_t> tables_;
    std::vector<Mark> marks_;   // string k * kStride starts at marks_[k]
    std::vector<bool> filled_;  // per string walked: it has characters
    Mark frontier_{};           // where the next string to walk starts
    bool ended_ = false;
};

}  // namespace korvel::doctext::spreadsheet::xls
