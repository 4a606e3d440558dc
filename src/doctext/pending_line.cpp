/*
 * Gathers a line of text piece by piece at the end of a store, then writes it out trimmed.
 * Appending drops white space at the line's start, counts characters up to a limit and records in
 * `more_` whether the cut left anything but white space behind. Trailing white space stays stored
 * until the line is read, since later text may follow it. Flushing or clearing resets the counts
 * for the next line.
 */
#include "doctext/pending_line.h"

#include "doctext/white_space.h"
#include "doctext/xml_text.h"
#include "sdk/checks_unicode.h"

namespace korvel::doctext {

namespace {

bool is_lead_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

}  // namespace

void PendingLine::append_xml(std::string_view raw, std::size_t limit) {
    if (more_) return;  // nothing appended now could change what is written
    decoded_.clear();
    append_xml_text(decoded_, raw);
    take(decoded_, limit);
}

void PendingLine::append(std::string_view text, std::size_t limit) {
    if (more_) return;
    take(text, limit);
}

void PendingLine::take(std::string_view text, std::size_t limit) {
    if (size_ == 0) {
        // The start of what trim keeps is where its leading white space ends.
        const std::string_view kept = sdk::unicode::trim(text);
        text.remove_prefix(static_cast<std::size_t>(kept.data() - text.data()));
    }
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        // The cut falls only on a lead byte, so no character is split: with a limit of 3, "abcd"
        // stores "abc" and `at` ends at 3.
        if (!is_lead_byte(text[at])) continue;
        if (chars_ == limit) break;
        ++chars_;
    }
    // A rest of white space alone leaves `more_` false, so a later piece can still set it.
    if (at < text.size()) more_ = !is_blank(text.substr(at));
    store_->append(text.substr(0, at));
    size_ += at;
}

std::size_t PendingLine::trimmed_size() const {
    // Past a cut with text behind it, the trim would end after the cut.
    if (more_) return size_;
    const std::size_t begin = this->begin();
    std::size_t end = store_->size();
    while (end > begin) {
        // The last character, read back across blocks.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && !is_lead_byte(store_->at(start))) --start;
        char bytes[4];
        for (std::size_t i = start; i < end; ++i) bytes[i - start] = store_->at(i);
        const auto decoded = sdk::unicode::decode(std::string_view(bytes, end - start), 0);
        if (!decoded.valid || decoded.length != end - start ||
            !sdk::unicode::is_white_space(decoded.code))
            break;
        end = start;
    }
    return end - begin;
}

bool PendingLine::flush_to(OutputBuffer& output) {
    const std::size_t begin = this->begin();
    const bool whole =
        store_->take_tail(begin, begin + trimmed_size(),
                          [&](std::string_view piece) { return output.push_str(piece); });
    // The line is forgotten even when the output took only part of it, so the next append starts
    // afresh.
    forget();
    return whole;
}

std::string PendingLine::trimmed_text() const {
    std::string text;
    const std::size_t begin = this->begin();
    store_->for_each(begin, begin + trimmed_size(), [&](std::string_view piece) {
        text.append(piece);
        return true;
    });
    return text;
}

void PendingLine::clear() {
    store_->truncate(begin());
    forget();
}

void PendingLine::forget() {
    size_ = 0;
    chars_ = 0;
    more_ = false;
}

}  // namespace korvel::doctext
