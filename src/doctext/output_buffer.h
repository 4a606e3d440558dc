// The character-capped text every reader writes into. It keeps a running
// count of the characters written, so each push costs only what it appends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "doctext/result.h"

namespace korvel::doctext {

class OutputBuffer {
  public:
    explicit OutputBuffer(std::size_t max_chars) : max_chars_(max_chars) {}

    // Appends as much of `text` (valid UTF-8) as the cap leaves room for,
    // cutting at a character boundary. True when all of it was written. Once
    // the cap is met the buffer is truncated for good, and every later push,
    // an empty one included, writes nothing and answers false.
    bool push_str(std::string_view text);
    // `count` spaces, as many as the cap leaves room for; true when all.
    bool push_spaces(std::size_t count);
    // `text`, then a newline only when the text fitted whole.
    bool push_line(std::string_view text);
    // `push_str` of the `size` bytes written at `offset`: text that a reader
    // meets again is written again from here, never held a second time.
    bool push_written(std::size_t offset, std::size_t size);
    // Marks the output as cut short for a reason of the reader's own (a row
    // cap met); nothing more is written after it.
    void mark_truncated() { truncated_ = true; }

    const std::string& text() const { return text_; }
    std::size_t char_count() const { return chars_; }
    // Characters the cap still leaves room for.
    std::size_t room() const {
        return truncated_ || chars_ >= max_chars_ ? 0 : max_chars_ - chars_;
    }
    bool truncated() const { return truncated_; }
    std::string take_text() { return std::move(text_); }

  private:
    // Grows the text ahead of appending `bytes` read from `from` (null for
    // bytes of no other text).
    void make_room(std::size_t bytes, const char* from);

    std::string text_;
    std::size_t chars_ = 0;
    std::size_t max_chars_;
    bool truncated_ = false;
};

// The ending most readers share: a blank, untruncated output is `Empty`;
// anything else becomes the result, untrimmed.
Extracted<ExtractedText> finish_text(OutputBuffer& output, std::string_view engine,
                                     std::size_t unit_count);

}  // namespace korvel::doctext
