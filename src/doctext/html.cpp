#include "doctext/html.h"

#include <array>

#include "nostr/utf8.h"
#include "sdk/checks_unicode.h"

namespace korvel::doctext::html {

namespace {

namespace unicode = sdk::unicode;

constexpr std::size_t kTagTextBytes = 32;

constexpr std::array<std::string_view, 9> kLineBreaking = {"p",  "br", "div", "li", "tr",
                                                           "h1", "h2", "h3",  "h4"};

struct Reference {
    std::string_view written;
    char meaning;
};
constexpr std::array<Reference, 5> kReferences = {{
    {"&amp;", '&'},
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&quot;", '"'},
    {"&nbsp;", ' '},
}};

std::string decode_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        bool decoded = false;
        if (text[at] == '&') {
            for (const Reference& ref : kReferences) {
                if (text.substr(at).starts_with(ref.written)) {
                    out += ref.meaning;
                    at += ref.written.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) out += text[at++];
    }
    return out;
}

// Every run of white space becomes one space; none is kept at either end.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space_pending = false;
    for (std::size_t at = 0; at < text.size();) {
        const unicode::Decoded d = unicode::decode(text, at);
        if (d.valid && unicode::is_white_space(d.code)) {
            space_pending = !out.empty();
        } else {
            if (space_pending) out += ' ';
            space_pending = false;
            out.append(text.substr(at, d.length));
        }
        at += d.length;
    }
    return out;
}

// The tag's first word, lower-cased, after any leading "/": "p" for
// `<P class="x">` and for `</p>`, "br/" for `<br/>`.
bool breaks_line(std::string_view tag_text) {
    std::string_view word = unicode::trim(tag_text);
    while (word.starts_with('/')) word.remove_prefix(1);
    std::size_t end = 0;
    while (end < word.size()) {
        const unicode::Decoded d = unicode::decode(word, end);
        if (d.valid && unicode::is_white_space(d.code)) break;
        end += d.length;
    }
    std::string name(word.substr(0, end));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const std::string_view known : kLineBreaking)
        if (name == known) return true;
    return false;
}

std::size_t sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte < 0x80) return 1;
    if (byte >= 0xF0) return 4;
    if (byte >= 0xE0) return 3;
    return 2;
}

}  // namespace

void flush_text(OutputBuffer& output, std::string& pending) {
    const std::string text = collapse_white_space(decode_references(pending));
    pending.clear();
    if (text.empty()) return;
    output.push_str(text);
    output.push_str(" ");
}

Extracted<ExtractedText> extract(std::string_view bytes, const Limits& limits) {
    if (!nostr::is_valid_utf8(bytes)) return std::unexpected(ExtractError::invalid_utf8());
    OutputBuffer output(limits.max_output_chars);
    std::string pending;
    std::string tag_text;
    bool in_tag = false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (!in_tag) {
            // Text runs to the next "<" (a ">" out here is text too).
            const std::size_t open = bytes.find('<', at);
            pending.append(bytes.substr(at, open - at));
            if (open == std::string_view::npos) break;
            at = open;
        }
        const char c = bytes[at];
        if (c == '<') {
            flush_text(output, pending);
            tag_text.clear();
            in_tag = true;
            ++at;
        } else if (c == '>') {
            if (breaks_line(tag_text)) output.push_str("\n");
            in_tag = false;
            ++at;
        } else {
            const std::size_t length = sequence_length(c);
            if (tag_text.size() < kTagTextBytes) tag_text.append(bytes.substr(at, length));
            at += length;
        }
    }
    flush_text(output, pending);
    return finish_text(output, "html", 1);
}

}  // namespace korvel::doctext::html
