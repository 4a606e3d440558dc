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

// The reference written at the start of `text`, if it is one of the five.
const Reference* reference_at(std::string_view text) {
    for (const Reference& ref : kReferences)
        if (text.starts_with(ref.written)) return &ref;
    return nullptr;
}

bool ascii_white_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Writes one run of text straight from where it lies, decoding its
// references and collapsing its white space as it goes: every run of white
// space becomes one space, none is kept at either end, and one space
// follows the run when anything of it was written. It stops as soon as the
// output is full, so a long run costs no more than what it can still show.
void write_run(OutputBuffer& output, std::string_view run) {
    bool written = false;        // some of the run's text is out
    bool space_pending = false;  // white space since then
    std::size_t plain = 0;       // start of the characters not yet written
    // Writes `piece`, after the space that stands for the white space
    // before it; false once the output is full.
    auto emit = [&](std::string_view piece) {
        if (piece.empty()) return true;
        if (space_pending && !output.push_str(" ")) return false;
        space_pending = false;
        written = true;
        return output.push_str(piece);
    };
    std::size_t at = 0;
    while (at < run.size()) {
        const auto c = static_cast<unsigned char>(run[at]);
        std::size_t length = 1;
        bool white = false;
        const Reference* ref = nullptr;
        if (c == '&') {
            ref = reference_at(run.substr(at));
            if (ref != nullptr) {
                length = ref->written.size();
                white = ref->meaning == ' ';
            }
        } else if (c < 0x80) {
            white = ascii_white_space(c);
        } else {
            const unicode::Decoded d = unicode::decode(run, at);
            length = d.length;
            white = d.valid && unicode::is_white_space(d.code);
        }
        if (!white && ref == nullptr) {
            at += length;
            continue;
        }
        if (!emit(run.substr(plain, at - plain))) return;
        if (white) {
            space_pending = written;
        } else if (!emit(std::string_view(&ref->meaning, 1))) {
            return;
        }
        at += length;
        plain = at;
    }
    if (!emit(run.substr(plain))) return;
    if (written) output.push_str(" ");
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
    write_run(output, pending);
    pending.clear();
}

Extracted<ExtractedText> extract(std::string_view bytes, const Limits& limits) {
    if (!nostr::is_valid_utf8(bytes)) return std::unexpected(ExtractError::invalid_utf8());
    OutputBuffer output(limits.max_output_chars);
    std::string tag_text;
    bool in_tag = false;
    std::size_t at = 0;
    // Once the output is full nothing more can be written: the rest of the
    // page is not read.
    while (at < bytes.size() && !output.truncated()) {
        if (!in_tag) {
            // Text runs to the next "<" (a ">" out here is text too), and is
            // written from where it lies.
            const std::size_t open = bytes.find('<', at);
            write_run(output, bytes.substr(at, open - at));
            if (open == std::string_view::npos) break;
            tag_text.clear();
            in_tag = true;
            at = open + 1;
            continue;
        }
        const char c = bytes[at];
        if (c == '<') {
            // A "<" inside a tag starts the tag over; the run before it is
            // empty.
            tag_text.clear();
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
    return finish_text(output, "html", 1);
}

}  // namespace korvel::doctext::html
