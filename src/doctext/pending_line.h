// The text of a line a document reader gathers before it knows whether, and
// how, the line is written: a paragraph, a table cell, a slide's text run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "doctext/output_buffer.h"
#include "doctext/text_blocks.h"

namespace korvel::doctext {

// Holds the line no further than the output could still show it once
// trimmed. Leading white space is never held, and past `limit` characters
// (one more than the output has room for) only whether any text other than
// white space followed is noted: the line is cut at the output's cap there,
// so nothing past it is ever written, and the note alone decides whether a
// trim would have ended inside the held part. A part of a few kilobytes
// that inflates to megabytes of one paragraph, or of paragraphs discarded
// unwritten, so costs no more than the output's room.
//
// The line is held at the end of a `TextBlocks`: its own, or a table's, so
// that a cell's text becomes the table's where it lies instead of being
// copied there.
class PendingLine {
  public:
    PendingLine() : own_(std::in_place), store_(&*own_) {}
    explicit PendingLine(TextBlocks& store) : store_(&store) {}
    PendingLine(const PendingLine&) = delete;
    PendingLine& operator=(const PendingLine&) = delete;

    // Appends `raw` character data with the predefined references decoded,
    // as `append_xml_text` does.
    void append_xml(std::string_view raw, std::size_t limit);
    // Appends `text` (valid UTF-8) as it is.
    void append(std::string_view text, std::size_t limit);

    // Whether the line, trimmed as `sdk::unicode::trim` trims, is empty.
    bool blank() const { return size_ == 0; }
    // The bytes of the trimmed line; it lies at `begin()` in the store.
    std::size_t trimmed_size() const;
    std::size_t begin() const { return store_->size() - size_; }
    // Pushes the trimmed line and drops it, each block let go once it is
    // written: false once the output is cut.
    bool flush_to(OutputBuffer& output);
    // The trimmed line as one string, for callers that keep lines.
    std::string trimmed_text() const;

    // Drops the line from the store.
    void clear();
    // Forgets the line, leaving its bytes to the store's owner.
    void forget();

  private:
    void take(std::string_view text, std::size_t limit);

    std::optional<TextBlocks> own_;
    TextBlocks* store_;
    std::string decoded_;   // one piece of character data, decoded
    std::size_t size_ = 0;  // bytes held at the end of the store
    std::size_t chars_ = 0;
    bool more_ = false;  // text other than white space was dropped past the limit
};

// The limit that keeps a line the output can no longer show in full at one
// character past its room.
inline std::size_t line_limit(std::size_t room) {
    return room + 1 == 0 ? room : room + 1;
}

}  // namespace korvel::doctext
