#include "doctext/rtf.h"

#include <array>
#include <cstdint>

#include "doctext/output_buffer.h"
#include "nostr/utf8.h"
#include "sdk/checks_unicode.h"

namespace korvel::doctext::rtf {

namespace {

namespace unicode = sdk::unicode;

// Groups whose whole content is markup, recognised by what directly follows
// their "{".
constexpr std::array<std::string_view, 4> kSkippedGroups = {"\\*", "\\fonttbl", "\\colortbl",
                                                            "\\stylesheet"};

bool is_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<unsigned> hex_digit(char32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// The code of a hexadecimal escape's characters: an optional "+" and one or
// two hexadecimal digits.
std::optional<char32_t> hex_value(std::u32string_view digits) {
    if (digits.starts_with(U'+')) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    char32_t value = 0;
    for (const char32_t c : digits) {
        const auto digit = hex_digit(c);
        if (!digit) return std::nullopt;
        value = value * 16 + *digit;
    }
    return value;
}

// Walks the characters of valid UTF-8 text.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}
    bool done() const { return at_ >= text_.size(); }
    char32_t peek() const { return unicode::decode(text_, at_).code; }
    char32_t take() {
        const unicode::Decoded d = unicode::decode(text_, at_);
        at_ += d.length;
        return d.code;
    }
    std::string_view rest() const { return text_.substr(at_); }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

class Writer {
  public:
    explicit Writer(std::size_t max_chars) : output_(max_chars) {}
    void put(char32_t c) {
        std::string utf8;
        nostr::append_utf8(utf8, c);
        output_.push_str(utf8);
    }
    void put(std::string_view text) { output_.push_str(text); }
    bool full() const { return output_.truncated(); }
    OutputBuffer& output() { return output_; }

  private:
    OutputBuffer output_;
};

// After a backslash outside skipped groups.
void control(Scanner& in, Writer& out) {
    if (in.done()) return;
    const char32_t c = in.take();
    if (c == '\\' || c == '{' || c == '}') {
        out.put(c);
    } else if (c == '\'') {
        std::u32string digits;
        while (digits.size() < 2 && !in.done()) digits += in.take();
        if (const auto value = hex_value(digits)) out.put(*value);
    } else if (c < 0x80 && is_letter(c)) {
        std::string word(1, static_cast<char>(c));
        while (!in.done() && is_letter(in.peek())) word += static_cast<char>(in.take());
        // The parameter's value is not needed.
        while (!in.done() && ((in.peek() >= '0' && in.peek() <= '9') || in.peek() == '-'))
            in.take();
        if (!in.done() && in.peek() == ' ') in.take();
        if (word == "par" || word == "line" || word == "row")
            out.put("\n");
        else if (word == "tab")
            out.put("\t");
    }
    // Any other control symbol is consumed and writes nothing.
}

}  // namespace

Extracted<ExtractedText> extract(std::string_view bytes, const Limits& limits) {
    if (!nostr::is_valid_utf8(bytes)) return std::unexpected(ExtractError::invalid_utf8());
    Scanner in(bytes);
    Writer out(limits.max_output_chars);
    std::uint64_t skip_depth = 0;
    while (!in.done() && !out.full()) {
        const char32_t c = in.take();
        if (c == '{') {
            if (skip_depth > 0) {
                ++skip_depth;
            } else {
                for (const std::string_view opening : kSkippedGroups)
                    if (in.rest().starts_with(opening)) skip_depth = 1;
            }
        } else if (c == '}') {
            if (skip_depth > 0) --skip_depth;
        } else if (c == '\\' && skip_depth > 0) {
            // The backslashes go; the character after them is read on its
            // own, so an escaped brace still counts as a brace here.
            while (!in.done() && in.peek() == '\\') in.take();
        } else if (c == '\\') {
            control(in, out);
        } else if (skip_depth == 0 && c != '\n' && c != '\r') {
            out.put(c);
        }
    }
    return finish_text(out.output(), "rtf", 1);
}

}  // namespace korvel::doctext::rtf
