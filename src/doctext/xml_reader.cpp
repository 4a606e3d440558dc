/*
 * Splits an XML document in memory into events, one for each call of next(), without building a
 * tree or decoding entities. Text runs up to the next "<"; everything else goes through markup(),
 * which picks a scanner by the character after "<". A shared position moves on only once a
 * construct has been read whole, and a stack of open names pairs start tags with end tags.
 * Attributes are not split during this walk: the free functions parse them from an event's body
 * when asked.
 */
#include "doctext/xml_reader.h"

#include "nostr/utf8.h"

namespace korvel::doctext::xml {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where a tag name ends: white space, "/" or ">".
bool ends_name(char c) {
    return is_space(c) || c == '/' || c == '>';
}

// A short list of refusals, not XML's full name grammar: a name starting with a digit, say,
// passes.
bool bad_in_name(char c) {
    return c == '<' || c == '"' || c == '\'' || c == '=' || c == '&';
}

// Where the tag name starting at `from` ends; none when it is empty or holds
// a character no name may hold.
std::optional<std::size_t> name_end(std::string_view doc, std::size_t from) {
    std::size_t i = from;
    for (; i < doc.size() && !ends_name(doc[i]); ++i)
        if (bad_in_name(doc[i])) return std::nullopt;
    if (i == from) return std::nullopt;
    // This equals the document's size when the name runs to the very end, so callers check the
    // bound before reading there.
    return i;
}

}  // namespace

Reader::Reader(std::string_view document) : doc_(document) {
    // Skips a UTF-8 byte order mark, which would otherwise come out as text before the first tag.
    // Error offsets still count from the document's first byte.
    if (doc_.starts_with("\xEF\xBB\xBF")) at_ = 3;
}

// The position recorded is where the failing construct starts, since the scanners move at_ only on
// success.
std::expected<Event, Error> Reader::fail(std::string_view what) {
    error_ = Error{at_, what};
    return std::unexpected(*error_);
}

std::expected<Event, Error> Reader::next() {
    // An error is final: later calls repeat it rather than resume in the middle of broken markup.
    if (error_) return std::unexpected(*error_);
    if (at_ >= doc_.size()) {
        if (!open_.empty()) return fail("element left open at the end");
        return Event{};
    }
    if (doc_[at_] != '<') {
        std::size_t end = doc_.find('<', at_);
        if (end == std::string_view::npos) end = doc_.size();
        Event text{EventKind::Text, {}, doc_.substr(at_, end - at_)};
        at_ = end;
        return text;
    }
    return markup();
}

std::expected<Event, Error> Reader::markup() {
    const std::string_view rest = doc_.substr(at_);
    if (rest.size() < 2) return fail("markup cut off at the end");
    switch (rest[1]) {
        case '/':
            return end_tag();
        case '?':
            return delimited(EventKind::Instruction, 2, "?>");
        case '!':
            if (rest.starts_with("<!--")) return delimited(EventKind::Comment, 4, "-->");
            if (rest.starts_with("<![CDATA[")) return delimited(EventKind::CData, 9, "]]>");
            return declaration();
        default:
            return start_tag();
    }
}

std::expected<Event, Error> Reader::delimited(EventKind kind, std::size_t open,
                                              std::string_view close) {
    // The search starts past the opener, so the dashes of "<!-->" cannot also serve as its close.
    const std::size_t end = doc_.find(close, at_ + open);
    if (end == std::string_view::npos) return fail("markup cut off at the end");
    Event event{kind, {}, doc_.substr(at_ + open, end - at_ - open)};
    at_ = end + close.size();
    return event;
}

// <!DOCTYPE ...> and its kin: up to the ">" outside quotes and outside an
// internal subset in brackets, which is skipped unread.
std::expected<Event, Error> Reader::declaration() {
    // For <!DOCTYPE a [<!ENTITY b ">">]> the first ">" is inside quotes and the second at depth 1,
    // so the last one ends the event.
    char quote = 0;
    int depth = 0;
    for (std::size_t i = at_ + 2; i < doc_.size(); ++i) {
        const char c = doc_[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            // A stray "]" must not take the depth below zero, or no later ">" would be seen at
            // depth 0.
            if (depth > 0) --depth;
        } else if (c == '>' && depth == 0) {
            Event event{EventKind::Declaration, {}, doc_.substr(at_ + 2, i - at_ - 2)};
            at_ = i + 1;
            return event;
        }
    }
    return fail("declaration cut off at the end");
}

std::expected<Event, Error> Reader::end_tag() {
    const std::size_t name_start = at_ + 2;
    const auto end = name_end(doc_, name_start);
    if (!end) return fail("malformed end tag");
    const std::string_view name = doc_.substr(name_start, *end - name_start);
    std::size_t i = *end;
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    if (i >= doc_.size() || doc_[i] != '>') return fail("malformed end tag");
    // Names are compared whole, prefix included: "</b>" does not close "<x:b>".
    if (open_.empty() || open_.back() != name) return fail("end tag does not match");
    open_.pop_back();
    at_ = i + 1;
    return Event{EventKind::End, name, {}};
}

std::expected<Event, Error> Reader::start_tag() {
    const std::size_t name_start = at_ + 1;
    const auto end = name_end(doc_, name_start);
    if (!end) return fail("malformed tag name");
    std::size_t i = *end;
    // The tag ends at the first ">" outside a quoted attribute value.
    char quote = 0;
    for (; i < doc_.size(); ++i) {
        const char c = doc_[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else if (c == '<')
                return fail("\"<\" inside an attribute value");
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '<') {
            return fail("\"<\" inside a tag");
        } else if (c == '>') {
            break;
        }
    }
    if (i >= doc_.size()) return fail("tag cut off at the end");
    // In "<a/>" the name ends at the slash, which also stands right before ">". The slash is then
    // left out of the body.
    const bool self_closing = doc_[i - 1] == '/' && i - 1 >= *end;
    const std::size_t body_end = self_closing ? i - 1 : i;
    Event event{self_closing ? EventKind::Empty : EventKind::Start,
                doc_.substr(name_start, *end - name_start), doc_.substr(*end, body_end - *end)};
    // An empty element gets no End event, so it never enters the stack or counts towards the depth
    // limit.
    if (!self_closing) {
        if (open_.size() >= kMaxDepth) return fail("elements nested too deeply");
        open_.push_back(event.name);
    }
    at_ = i + 1;
    return event;
}

// Lenient and never failing: pieces that do not parse are passed over. Values stay raw, and
// duplicates are kept in order.
std::vector<std::pair<std::string_view, std::string_view>> attributes(const Event& tag) {
    std::vector<std::pair<std::string_view, std::string_view>> found;
    const std::string_view body = tag.body;
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < body.size() && is_space(body[i])) ++i;
    };
    while (true) {
        skip_space();
        if (i >= body.size()) break;
        const std::size_t name_start = i;
        while (i < body.size() && !is_space(body[i]) && body[i] != '=') ++i;
        const std::string_view name = body.substr(name_start, i - name_start);
        if (name.empty()) {  // a stray "=": passed over
            // Without this step the loop would stay on the same "=" forever.
            ++i;
            continue;
        }
        skip_space();
        if (i >= body.size() || body[i] != '=') continue;  // a name without a value
        ++i;
        skip_space();
        if (i >= body.size()) break;
        const char quote = body[i];
        // The unquoted value is read next as a name: a=b c="1" yields only c.
        if (quote != '"' && quote != '\'') continue;
        const std::size_t close = body.find(quote, i + 1);
        if (close == std::string_view::npos) break;
        found.emplace_back(name, body.substr(i + 1, close - i - 1));
        i = close + 1;
    }
    return found;
}

// The first attribute of that exact name decides; absent and invalid UTF-8 look the same to the
// caller. Each call parses the tag anew, so use attributes() for several lookups.
std::optional<std::string_view> attr(const Event& tag, std::string_view name) {
    for (const auto& [key, value] : attributes(tag)) {
        if (key != name) continue;
        if (!nostr::is_valid_utf8(value)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Prefixes are ignored, not resolved to namespaces: "w:p" equals both "p" and "a:p".
bool local_name_eq(std::string_view a, std::string_view b) {
    return a == b || local_name(a) == local_name(b);
}

}  // namespace korvel::doctext::xml
