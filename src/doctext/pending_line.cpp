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
    const std::size_t from = text_.size();
    append_xml_text(text_, raw);
    settle(from, limit);
}

void PendingLine::append(std::string_view text, std::size_t limit) {
    if (more_) return;
    const std::size_t from = text_.size();
    text_.append(text);
    settle(from, limit);
}

void PendingLine::settle(std::size_t from, std::size_t limit) {
    if (from == 0) {
        // The start of what trim keeps is where its leading white space ends.
        const std::string_view kept = sdk::unicode::trim(text_);
        text_.erase(0, static_cast<std::size_t>(kept.data() - text_.data()));
    }
    std::size_t at = from;
    for (; at < text_.size(); ++at) {
        if (!is_lead_byte(text_[at])) continue;
        if (chars_ == limit) break;
        ++chars_;
    }
    if (at == text_.size()) return;
    more_ = !is_blank(std::string_view(text_).substr(at));
    text_.resize(at);
}

std::string_view PendingLine::trimmed() const {
    // Past a cut with text behind it, the trim would end after the cut.
    return more_ ? std::string_view(text_) : sdk::unicode::trim(text_);
}

void PendingLine::clear() {
    text_.clear();
    chars_ = 0;
    more_ = false;
}

}  // namespace korvel::doctext
