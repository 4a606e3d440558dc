#include "doctext/xml_stream.h"

#include <algorithm>
#include <functional>

#include "nostr/utf8.h"

namespace korvel::doctext::xml {

namespace {

// What one read of the entry asks for at least; a window holding a long
// token asks for as much again as it holds, so growing it stays linear.
constexpr std::size_t kChunk = 64 * 1024;
// Character data longer than this is handed out in pieces.
constexpr std::size_t kTextPiece = 64 * 1024;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the last whole character of `bytes` ends: a lead byte whose
// sequence runs past the end starts the part kept for the next read.
std::size_t whole_characters(std::string_view bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
        const auto c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

}  // namespace

Stream::Stream(zip_safe::EntryStream source, std::string_view malformed,
               std::span<const std::string_view> attributes, Nesting nesting)
    : source_(std::move(source)),
      malformed_(malformed),
      attributes_(attributes),
      nesting_(nesting) {}

Extracted<Event> Stream::fail() {
    error_ = ExtractError::parse_failed(malformed_);
    return std::unexpected(*error_);
}

bool Stream::opens(std::string_view name) {
    if (nesting_ == Nesting::Loose) return true;
    if (open_.size() >= kMaxDepth) return false;
    open_.push_back({name.size(), std::hash<std::string_view>{}(name)});
    return true;
}

bool Stream::closes(std::string_view name) {
    if (nesting_ == Nesting::Loose) return true;
    if (open_.empty() || open_.back().size != name.size() ||
        open_.back().hash != std::hash<std::string_view>{}(name))
        return false;
    open_.pop_back();
    return true;
}

Extracted<bool> Stream::fill() {
    if (ended_) return false;
    window_.erase(0, at_);
    checked_ -= at_;
    at_ = 0;
    const std::size_t before = window_.size();
    // A long token asks for as much again as it holds, so that growing
    // stays linear, and no more than markup may take. The window grows to
    // exactly that: a string left to grow itself would double.
    constexpr std::size_t kMost = kMaxMarkup + kChunk;
    const std::size_t want =
        std::clamp(before, kChunk, std::max(kChunk, kMost - std::min(before, kMost)));
    if (before + want > window_.capacity()) {
        std::string grown;
        grown.reserve(before + want);
        grown.append(window_);
        window_.swap(grown);
    }
    std::size_t got = 0;
    Extracted<std::size_t> read = 0;
    window_.resize_and_overwrite(before + want, [&](char* data, std::size_t) {
        read = source_.read(data + before, want);
        got = read ? *read : 0;
        return before + got;
    });
    if (!read) return std::unexpected(read.error());
    if (got == 0) ended_ = true;
    const std::string_view fresh = std::string_view(window_).substr(checked_);
    const std::size_t whole = ended_ ? fresh.size() : whole_characters(fresh);
    if (!nostr::is_valid_utf8(fresh.substr(0, whole)))
        return std::unexpected(fault_past().value_or(ExtractError::invalid_utf8()));
    checked_ += whole;
    if (!started_ && (window_.size() >= 3 || ended_)) {
        started_ = true;
        if (window_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    }
    return got > 0;
}

std::optional<ExtractError> Stream::fault_past() {
    std::string rest;
    std::size_t got = 0;
    do {
        Extracted<std::size_t> read = 0;
        rest.resize_and_overwrite(kChunk, [&](char* data, std::size_t room) {
            read = source_.read(data, room);
            return read ? *read : 0;
        });
        if (!read) return read.error();
        got = *read;
    } while (got > 0);
    return std::nullopt;
}

Extracted<std::size_t> Stream::find(std::string_view close, std::size_t from) {
    for (;;) {
        const std::size_t found = window_.find(close, at_ + from);
        if (found != std::string::npos && found - at_ <= kMaxMarkup) return found - at_;
        if (window_.size() - at_ > kMaxMarkup) {
            fail();
            return std::unexpected(*error_);
        }
        const std::size_t held = window_.size() - at_;
        from = held >= close.size() ? held - close.size() + 1 : 0;
        auto more = fill();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::string::npos;
    }
}

bool Stream::asked_for(std::size_t quote) const {
    // The name stands before the "=", white space allowed around it.
    const std::string_view before = std::string_view(window_).substr(at_, quote);
    const std::size_t equals = before.find_last_not_of(" \t\r\n");
    if (equals == std::string_view::npos || before[equals] != '=') return true;
    const std::size_t name_end = before.find_last_not_of(" \t\r\n", equals - 1);
    if (name_end == std::string_view::npos) return true;
    const std::size_t space = before.find_last_of(" \t\r\n", name_end);
    const std::string_view name = before.substr(space + 1, name_end - space);
    return std::find(attributes_.begin(), attributes_.end(), name) != attributes_.end();
}

void Stream::drop(std::size_t from, std::size_t to) {
    window_.erase(at_ + from, to - from);
    checked_ -= to - from;
}

// A tag ends at the first ">" outside a quoted value, and holds no "<"; a
// declaration's ">" may also not stand inside its internal subset. Every
// byte of a dropped value is read and checked as the tag's others are.
Extracted<std::size_t> Stream::markup_end(std::size_t from, bool declaration) {
    char quote = 0;
    std::size_t depth = 0;
    std::size_t i = from;
    std::size_t value = 0;  // where the value being read begins
    bool unused = false;    // it belongs to an attribute no reader asks for
    bool dropping = false;  // and is long: it is dropped as it streams
    for (;;) {
        for (; at_ + i < window_.size() && i <= kMaxMarkup; ++i) {
            const char c = window_[at_ + i];
            if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                    if (dropping) {
                        drop(value, i);
                        i = value;
                    }
                } else if (c == '<' && !declaration) {
                    return std::string::npos;
                } else if (unused && i - value > kMaxUnusedValue && at_ + i <= checked_) {
                    // Only bytes known to be UTF-8 go: a character cut at
                    // the window's end is checked once it is whole.
                    drop(value, i);
                    i = value;
                    dropping = true;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
                value = i + 1;
                unused = !declaration && !asked_for(i);
                dropping = false;
            } else if (declaration && c == '[') {
                ++depth;
            } else if (declaration && c == ']') {
                if (depth > 0) --depth;
            } else if (c == '<' && !declaration) {
                return std::string::npos;
            } else if (c == '>' && depth == 0) {
                return i;
            }
        }
        if (i > kMaxMarkup) return std::string::npos;
        auto more = fill();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::string::npos;
    }
}

Extracted<Event> Stream::next() {
    if (error_) return std::unexpected(*error_);
    while (!started_ || at_ >= window_.size()) {
        auto more = fill();
        if (!more) {
            error_ = more.error();
            return std::unexpected(*error_);
        }
        if (!*more && at_ >= window_.size()) {
            if (!open_.empty()) return fail();  // an element left open
            return Event{};
        }
    }
    auto event = window_[at_] == '<' ? markup() : text();
    if (!event && !error_) error_ = event.error();
    return event;
}

Extracted<void> Stream::drain() {
    if (error_ && error_->kind != ExtractError::Kind::ParseFailed) return std::unexpected(*error_);
    // What was handed out is known to be UTF-8; what follows is read in
    // windows of a chunk and dropped.
    for (at_ = std::max(at_, checked_);; at_ = checked_) {
        auto more = fill();
        if (!more) {
            error_ = more.error();
            return std::unexpected(*error_);
        }
        if (!*more) return {};
    }
}

Extracted<Event> Stream::text() {
    std::size_t from = 0;
    for (;;) {
        const std::size_t found = window_.find('<', at_ + from);
        if (found != std::string::npos || ended_) {
            const std::size_t end = found == std::string::npos ? window_.size() : found;
            Event event{EventKind::Text, {}, std::string_view(window_).substr(at_, end - at_)};
            at_ = end;
            return event;
        }
        if (checked_ - at_ >= kTextPiece) {
            // A piece ends between characters and before any reference it
            // would cut.
            std::size_t end = checked_;
            const std::size_t amp = window_.rfind('&', end - 1);
            if (amp != std::string::npos && amp > at_ && window_.find(';', amp) >= end) end = amp;
            Event event{EventKind::Text, {}, std::string_view(window_).substr(at_, end - at_)};
            at_ = end;
            return event;
        }
        from = window_.size() - at_;
        auto more = fill();
        if (!more) return std::unexpected(more.error());
    }
}

Extracted<Event> Stream::markup() {
    // Enough bytes to tell the kinds of markup apart.
    while (window_.size() - at_ < 9 && !ended_) {
        auto more = fill();
        if (!more) return std::unexpected(more.error());
    }
    const std::string_view head = std::string_view(window_).substr(at_, 9);
    if (head.size() < 2) return fail();
    struct Delimited {
        std::string_view open;
        std::string_view close;
        EventKind kind;
    };
    constexpr Delimited kDelimited[] = {
        {"<?", "?>", EventKind::Instruction},
        {"<!--", "-->", EventKind::Comment},
        {"<![CDATA[", "]]>", EventKind::CData},
    };
    for (const auto& d : kDelimited) {
        if (!head.starts_with(d.open)) continue;
        auto end = find(d.close, d.open.size());
        if (!end) return std::unexpected(end.error());
        if (*end == std::string::npos) return fail();
        Event event{d.kind,
                    {},
                    std::string_view(window_).substr(at_ + d.open.size(), *end - d.open.size())};
        at_ += *end + d.close.size();
        return event;
    }
    if (head[1] == '!') {
        auto end = markup_end(2, true);
        if (!end) return std::unexpected(end.error());
        if (*end == std::string::npos) return fail();
        Event event{
            EventKind::Declaration, {}, std::string_view(window_).substr(at_ + 2, *end - 2)};
        at_ += *end + 1;
        return event;
    }
    return head[1] == '/' ? end_tag() : start_tag();
}

Extracted<Event> Stream::end_tag() {
    auto end = find(">", 2);
    if (!end) return std::unexpected(end.error());
    if (*end == std::string::npos) return fail();
    std::string_view name = std::string_view(window_).substr(at_ + 2, *end - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (name.empty()) return fail();
    if (nesting_ == Nesting::Checked) {
        // A name, then only white space, as the whole-part reader asks.
        for (const char c : name)
            if (is_space(c) || c == '/' || c == '<' || c == '"' || c == '\'' || c == '=' ||
                c == '&')
                return fail();
        if (!closes(name)) return fail();
    }
    at_ += *end + 1;
    return Event{EventKind::End, name, {}};
}

Extracted<Event> Stream::start_tag() {
    auto end = markup_end(1, false);
    if (!end) return std::unexpected(end.error());
    if (*end == std::string::npos) return fail();
    const std::string_view tag = std::string_view(window_).substr(at_, *end);
    std::size_t name_end = 1;
    while (name_end < tag.size() && !is_space(tag[name_end]) && tag[name_end] != '/') {
        const char c = tag[name_end];
        if (c == '"' || c == '\'' || c == '=' || c == '&') return fail();
        ++name_end;
    }
    if (name_end == 1) return fail();
    const bool self_closing = tag.size() > name_end && tag.back() == '/';
    const std::size_t body_end = self_closing ? tag.size() - 1 : tag.size();
    Event event{self_closing ? EventKind::Empty : EventKind::Start, tag.substr(1, name_end - 1),
                tag.substr(name_end, body_end - name_end)};
    if (!self_closing && !opens(event.name)) return fail();
    at_ += *end + 1;
    return event;
}

}  // namespace korvel::doctext::xml
