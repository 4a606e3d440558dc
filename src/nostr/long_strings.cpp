#include "nostr/long_strings.h"

#include <cstdint>

#include "nostr/utf8.h"

namespace nostr {

namespace {

constexpr char kStandIn[] = "\"\"";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at `at`, or -1.
long hex4(std::string_view text, std::size_t at) {
    if (text.size() - at < 4) return -1;
    long value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hex_digit(text[at + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

std::size_t utf8_bytes(std::uint32_t code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// The length of the well-formed UTF-8 sequence at `at` (a byte of 0x80 or
// more), or 0: the ranges the library's reader accepts.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t c = byte(at + i);
        if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf)) return 0;
    }
    return length;
}

// Reads the string whose opening quote is at `begin`, decoding it into
// `out` when given. Where it ends (after its closing quote) and the length
// of its decoded text; {0, 0} when the library would refuse it.
struct Scanned {
    std::size_t end = 0;
    std::size_t decoded = 0;
};
Scanned scan_string(std::string_view text, std::size_t begin, std::string* out) {
    std::size_t decoded = 0;
    std::size_t i = begin + 1;
    while (i < text.size()) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c == '"') return {i + 1, decoded};
        if (c < 0x20) return {};
        if (c < 0x80 && c != '\\') {
            // Runs of plain bytes are taken at once.
            std::size_t run = i + 1;
            while (run < text.size()) {
                const auto next = static_cast<std::uint8_t>(text[run]);
                if (next < 0x20 || next >= 0x80 || next == '"' || next == '\\') break;
                ++run;
            }
            if (out != nullptr) out->append(text.substr(i, run - i));
            decoded += run - i;
            i = run;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(text, i);
            if (length == 0) return {};
            if (out != nullptr) out->append(text.substr(i, length));
            decoded += length;
            i += length;
            continue;
        }
        // An escape.
        if (i + 1 >= text.size()) return {};
        const char kind = text[i + 1];
        char plain = 0;
        switch (kind) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
                break;
            default:
                return {};
        }
        if (kind != 'u') {
            if (out != nullptr) *out += plain;
            ++decoded;
            i += 2;
            continue;
        }
        const long first = hex4(text, i + 2);
        if (first < 0) return {};
        std::uint32_t code = static_cast<std::uint32_t>(first);
        i += 6;
        if (code >= 0xdc00 && code <= 0xdfff) return {};
        if (code >= 0xd800 && code <= 0xdbff) {
            // A high surrogate must be followed by its low one.
            if (text.size() - i < 2 || text[i] != '\\' || text[i + 1] != 'u') return {};
            const long second = hex4(text, i + 2);
            if (second < 0xdc00 || second > 0xdfff) return {};
            code =
                0x10000 + ((code - 0xd800) << 10) + (static_cast<std::uint32_t>(second) - 0xdc00);
            i += 6;
        }
        if (out != nullptr) append_utf8(*out, code);
        decoded += utf8_bytes(code);
    }
    return {};
}

}  // namespace

// Where the string whose text starts at `from` ends: its closing quote, the
// first one after an even run of backslashes (an odd run escapes it), or
// the end of the text. Quotes are looked for a block at a time (memchr),
// since most of a relay answer is string text.
std::size_t json_string_end(std::string_view text, std::size_t from) {
    const std::size_t start = from;
    for (;;) {
        const std::size_t quote = text.find('"', from);
        if (quote == std::string_view::npos) return text.size();
        std::size_t backslashes = 0;
        while (quote - backslashes > start && text[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote;
        from = quote + 1;
    }
}

std::vector<LongString> find_long_strings(std::string_view text) {
    std::vector<LongString> literals;
    if (text.size() < kLongStringBytes) return literals;
    for (std::size_t i = text.find('"'); i != std::string_view::npos; i = text.find('"', i)) {
        const std::size_t quote = json_string_end(text, i + 1);
        if (quote == text.size()) return {};
        const std::size_t end = quote + 1;
        if (end - i >= kLongStringBytes) {
            const Scanned scanned = scan_string(text, i, nullptr);
            if (scanned.end != end) return {};
            literals.push_back({i, end, scanned.decoded});
        }
        i = end;
    }
    return literals;
}

std::string decode_long_string(std::string_view text, const LongString& literal) {
    std::string out;
    out.reserve(literal.decoded);
    scan_string(text, literal.begin, &out);
    return out;
}

SplicedText::Iterator SplicedText::begin() {
    Iterator it(this, 0, text_.data(), run_stop(0));
    if (it.at_ == it.stop_) step(it);
    return it;
}

SplicedText::Iterator SplicedText::end() {
    const char* last = text_.data() + text_.size();
    return Iterator(this, literals_.size(), last, last);
}

const char* SplicedText::run_stop(std::size_t next) const {
    return text_.data() + (next < literals_.size() ? literals_[next].begin : text_.size());
}

void SplicedText::step(Iterator& it) {
    for (;;) {
        if (it.inside_) {
            // The stand-in of literal next_ - 1 has been read whole.
            passed_ = it.next_;
            it.inside_ = false;
            it.at_ = text_.data() + literals_[it.next_ - 1].end;
            it.stop_ = run_stop(it.next_);
        } else if (it.next_ < literals_.size() &&
                   it.at_ == text_.data() + literals_[it.next_].begin) {
            it.inside_ = true;
            it.at_ = kStandIn;
            it.stop_ = kStandIn + 2;
            ++it.next_;
        } else {
            return;  // the end of the text
        }
        if (it.at_ != it.stop_) return;
    }
}

}  // namespace nostr
