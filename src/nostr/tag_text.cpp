/*
 * Keeps a list of tags as one string of comma-separated JSON arrays and reads it back on demand.
 * append_tag is the writer behind both add methods, and walk is the reader behind each, tags and
 * erase_if. walk trusts the exact form append_tag writes, with no spaces between elements, so the
 * two must change together. The size functions predict the length of that text without building
 * it.
 */
#include "nostr/tag_text.h"

#include <cstring>

#include "nostr/event.h"
#include "nostr/json_walk.h"

namespace nostr {

namespace {

// Reads the string whose opening quote is at `at` (as append_json_string
// wrote it) into `out`, as the JSON walker decodes strings; returns where it
// ends, past its closing quote.
std::size_t read_string(std::string_view text, std::size_t at, std::string& out) {
    const char* begin = text.data() + at;
    const char* stop = json_scan::string_end(begin + 1, text.data() + text.size());
    out.clear();
    const std::string_view decoded = json_scan::string_text(begin, stop, out);
    // The decoded view may lie outside out, in which case its bytes still have to be copied in.
    if (decoded.data() != out.data()) out.assign(decoded);
    return static_cast<std::size_t>(stop - text.data());
}

// Each tag with where its text starts and ends. The text is what add
// wrote, so it is read without checks.
void walk(std::string_view text,
          const std::function<void(const Tag&, std::size_t start, std::size_t end)>& visit) {
    // Reused for each tag, so a visitor must copy what it wants to keep.
    Tag tag;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        tag.clear();
        ++i;  // '['
        while (i < text.size() && text[i] != ']') {
            if (text[i] == ',') ++i;
            tag.emplace_back();
            i = read_string(text, i, tag.back());
        }
        ++i;  // ']'
        visit(tag, start, i);
        if (i < text.size()) ++i;  // ','
    }
}

template <class Elements>
void append_tag(std::string& text, const Elements& elements) {
    // Even a tag without elements writes "[]", so non-empty text means that a tag precedes this
    // one.
    if (!text.empty()) text += ',';
    text += '[';
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) text += ',';
        append_json_string(text, elements[i]);
    }
    text += ']';
}

}  // namespace

std::size_t json_string_size(std::string_view text) {
    std::size_t size = 2;
    for (const char c : text) {
        switch (c) {
            case '\n':
            case '"':
            case '\\':
            case '\r':
            case '\t':
            case '\b':
            case '\f':
                size += 2;
                break;
            default:
                size += static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
        }
    }
    return size;
}

std::size_t tag_text_size(std::span<const std::string_view> elements) {
    // Brackets plus the commas between elements; the guard avoids wrapping below zero for an empty
    // tag. The comma between tags is not included.
    std::size_t size = 2 + (elements.empty() ? 0 : elements.size() - 1);
    for (const auto element : elements) size += json_string_size(element);
    return size;
}

void TagText::add(std::span<const std::string_view> elements) {
    append_tag(text_, elements);
}

void TagText::add(const Tag& elements) {
    append_tag(text_, elements);
}

void TagText::reserve(std::size_t bytes) {
    text_.reserve(text_.size() + bytes);
}

void TagText::each(const std::function<void(const Tag&)>& tag) const {
    walk(text_, [&](const Tag& read, std::size_t, std::size_t) { tag(read); });
}

void TagText::erase_if(const std::function<bool(const Tag&)>& drop) {
    std::size_t to = 0;
    walk(text_, [&](const Tag& tag, std::size_t start, std::size_t end) {
        if (drop(tag)) return;
        if (to > 0) text_[to++] = ',';
        // Writing never passes the start of the tag just read, so the text walk has yet to read
        // stays intact. Dropping the first of ["a"],["b"],["c"] moves the second from 6 to 0 and
        // the third from 12 to 6, after a comma at 5.
        std::memmove(text_.data() + to, text_.data() + start, end - start);
        to += end - start;
    });
    // Shrinks only after the walk, whose view spans the original length.
    text_.resize(to);
}

Tags TagText::tags() const {
    Tags tags;
    each([&tags](const Tag& tag) { tags.push_back(tag); });
    return tags;
}

}  // namespace nostr
