#include "nostr/tag_text.h"

#include <cstring>

#include "nostr/event.h"

namespace nostr {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Reads the string whose opening quote is at `at` (as append_json_string
// wrote it) into `out`; returns where it ends, past its closing quote.
std::size_t read_string(std::string_view text, std::size_t at, std::string& out) {
    out.clear();
    std::size_t i = at + 1;
    while (i < text.size() && text[i] != '"') {
        if (text[i] != '\\') {
            const std::size_t plain = text.find_first_of("\"\\", i);
            const std::size_t end = plain == std::string_view::npos ? text.size() : plain;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        const char escape = i + 1 < text.size() ? text[i + 1] : '\\';
        i += 2;
        switch (escape) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':  // only \u00xx is ever written
                if (i + 4 <= text.size())
                    out += static_cast<char>(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3]));
                i += 4;
                break;
            default:  // \" and \\ stand for themselves
                out += escape;
        }
    }
    return i + 1;
}

// Each tag with where its text starts and ends. The text is what add
// wrote, so it is read without checks.
void walk(std::string_view text,
          const std::function<void(const Tag&, std::size_t start, std::size_t end)>& visit) {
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
        std::memmove(text_.data() + to, text_.data() + start, end - start);
        to += end - start;
    });
    text_.resize(to);
}

Tags TagText::tags() const {
    Tags tags;
    each([&tags](const Tag& tag) { tags.push_back(tag); });
    return tags;
}

}  // namespace nostr
