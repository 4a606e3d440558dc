// The text of a line a document reader gathers before it knows whether, and
// how, the line is written: a paragraph, a table cell, a slide's text run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::doctext {

// Holds the line no further than the output could still show it once
// trimmed. Leading white space is never held, and past `limit` characters
// (one more than the output has room for) only whether any text other than
// white space followed is noted: the line is cut at the output's cap there,
// so nothing past it is ever written, and the note alone decides whether a
// trim would have ended inside the held part. A part of a few kilobytes
// that inflates to megabytes of one paragraph, or of paragraphs discarded
// unwritten, so costs no more than the output's room.
class PendingLine {
  public:
    // Appends `raw` character data with the predefined references decoded,
    // as `append_xml_text` does.
    void append_xml(std::string_view raw, std::size_t limit);
    // Appends `text` (valid UTF-8) as it is.
    void append(std::string_view text, std::size_t limit);
    // All that was appended, trimmed as `sdk::unicode::trim` trims, as far
    // as it is held.
    std::string_view trimmed() const;
    void clear();

  private:
    // Counts what was appended from `from` on and cuts the line at `limit`.
    void settle(std::size_t from, std::size_t limit);

    std::string text_;  // without its leading white space
    std::size_t chars_ = 0;
    bool more_ = false;  // text other than white space was dropped past the limit
};

// The limit that keeps a line the output can no longer show in full at one
// character past its room.
inline std::size_t line_limit(std::size_t room) {
    return room + 1 == 0 ? room : room + 1;
}

}  // namespace korvel::doctext
