#include "doctext/output_buffer.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "doctext/white_space.h"

namespace korvel::doctext {

namespace {
bool is_lead_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// Past this size, or a quarter of the cap when that is less, the text
// grows once to what the cap allows.
constexpr std::size_t kLarge = std::size_t{1} << 20;
}  // namespace

// A doubling copies what was written, so for a moment the output would
// take its size and twice it. Past a megabyte (or a quarter of a smaller
// cap) the text instead grows once to room for the whole cap at four bytes
// a character, the most a character takes, so that no text is copied
// again, whatever characters it holds: pages never written are never
// touched, so the room costs no memory. Where the system refuses that much,
// doubling goes on as before.
void OutputBuffer::make_room(std::size_t bytes, const char* from) {
    const std::size_t need = text_.size() + bytes;
    const std::size_t most = max_chars_ > SIZE_MAX / 4 ? SIZE_MAX : 4 * max_chars_;
    if (need <= text_.capacity() || text_.capacity() < std::min(kLarge, max_chars_ / 4) ||
        most < need)
        return;
    // A text borrowed from the output itself is left to `append`.
    const std::less_equal<const char*> at_most;
    if (from != nullptr && at_most(text_.data(), from) &&
        at_most(from, text_.data() + text_.size()))
        return;
    // Into a new string: reserving in place would take at least twice the
    // room the text had, which may be more than the cap needs.
    try {
        std::string grown;
        grown.reserve(most);
        grown.append(text_);
        text_.swap(grown);
    } catch (const std::exception&) {
    }
}

bool OutputBuffer::push_str(std::string_view text) {
    if (truncated_) return false;
    if (chars_ >= max_chars_) {
        truncated_ = true;
        return false;
    }
    const std::size_t room = max_chars_ - chars_;
    // A text of no more bytes than the room fits whatever it holds: only its
    // characters are counted, in a loop the compiler can widen.
    if (text.size() <= room) {
        std::size_t count = 0;
        for (const char c : text) count += is_lead_byte(c) ? 1 : 0;
        make_room(text.size(), text.data());
        text_.append(text);
        chars_ += count;
        return true;
    }
    // Walk only as far as the room left: a long text costs no more than the
    // part of it that fits.
    std::size_t count = 0;
    std::size_t cut = 0;
    for (; cut < text.size(); ++cut) {
        if (!is_lead_byte(text[cut])) continue;
        if (count == room) break;
        ++count;
    }
    make_room(cut, text.data());
    text_.append(text.substr(0, cut));
    chars_ += count;
    if (cut < text.size()) {
        truncated_ = true;
        return false;
    }
    return true;
}

bool OutputBuffer::push_spaces(std::size_t count) {
    if (truncated_) return false;
    if (chars_ >= max_chars_) {
        truncated_ = true;
        return false;
    }
    const std::size_t written = std::min(count, max_chars_ - chars_);
    make_room(written, nullptr);
    text_.append(written, ' ');
    chars_ += written;
    if (written < count) {
        truncated_ = true;
        return false;
    }
    return true;
}

bool OutputBuffer::push_written(std::size_t offset, std::size_t size) {
    // Appending copies from the text's own bytes safely, even when the text
    // moves to grow.
    return push_str(std::string_view(text_).substr(offset, size));
}

bool OutputBuffer::push_line(std::string_view text) {
    if (!push_str(text)) return false;
    return push_str("\n");
}

Extracted<ExtractedText> finish_text(OutputBuffer& output, std::string_view engine,
                                     std::size_t unit_count) {
    if (!output.truncated() && is_blank(output.text()))
        return std::unexpected(ExtractError::empty());
    const bool truncated = output.truncated();
    return ExtractedText{output.take_text(), engine, unit_count, truncated};
}

}  // namespace korvel::doctext
