/*
 * Checks, reads and rewrites JSON where its text lies, without building a tree. check_json runs a
 * Checker over the text and returns a JsonValue over the value's bytes; the json_scan functions
 * and the accessors then move through those bytes relying on the grammar having been checked. The
 * writing half copies a value out compactly, with object members sorted by name and the last of
 * any duplicates kept. Output collects in a JsonWriter's buffer and leaves through its drain, so a
 * flush has to follow the last piece.
 */
#include "nostr/json_walk.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "nostr/utf8.h"

namespace nostr {

namespace {

// --- finding bytes -----------------------------------------------------------
// Strings are most of any answer: they are crossed sixteen bytes at a time,
// stopping only where something must be looked at.

#if defined(__SSE2__)
inline unsigned lowest(unsigned mask) {
    // Bit i of a block's mask stands for byte i, so the lowest set bit is the first hit: a mask of
    // 0b101000 gives 3. The mask must not be 0, for which __builtin_ctz has no defined result, so
    // callers test it first.
    return static_cast<unsigned>(__builtin_ctz(mask));
}
#endif

// The first '"', '\\' or control character at or after p: where a string
// being checked needs a look.
const char* find_string_stop(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1f);
    // Only whole blocks are loaded, so nothing past end is read; the last 15 bytes or fewer go
    // through the plain loop below.
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // SSE2 has no unsigned byte comparison, so a control character is found as a byte its
        // minimum with 0x1f leaves unchanged: 0x0A stays 0x0A and matches, while 'A' (0x41) and
        // 0xC3 both become 0x1f and do not.
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, control), block);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)), low)));
        if (mask != 0) return p + lowest(mask);
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
    }
    return end;
}

// The first '"', '\\' or byte above ASCII at or after p: where a string
// being written needs a look.
const char* find_print_stop(const char* p, const char* end) {
#if defined(__SSE2__)
    // Raw control characters are not looked for: the checker lets none into a string, and escaped
    // ones start with a backslash, which is a stop already.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i marked = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
            block);  // the top bit of a byte above ASCII
        // The mask takes the top bit of each byte: set by a comparison that matched (0xFF), or by
        // the block's own byte when that is 0x80 or more.
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(marked));
        if (mask != 0) return p + lowest(mask);
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c >= 0x80) return p;
    }
    return end;
}

// The first quote or bracket at or after p: where a container being
// passed over changes depth.
const char* find_structure(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    // '[' and ']' differ from '{' and '}' only in bit 0x20: folding it in
    // finds all four with two comparisons.
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i folded = _mm_or_si128(block, fold);
        // The quote is compared with the block as it came, not the folded one, where byte 0x02
        // would turn into 0x22 and pass for a quote.
        const __m128i hits =
            _mm_or_si128(_mm_cmpeq_epi8(block, quote),
                         _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return p + lowest(mask);
    }
#endif
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '"' || c == '[' || c == ']' || c == '{' || c == '}') return p;
    }
    return end;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at p as a number; -1 when they are not.
long hex4(const char* p, const char* end) {
    if (end - p < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(p[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Takes the result of hex4 unchecked, as the low test below does: -1 lies outside both ranges, so
// digits that could not be read are no surrogate.
bool is_high_surrogate(long unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(long unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point of the \u escape at p (its backslash), a surrogate pair
// taken together, and where the escape ends; U+FFFD for a lone surrogate,
// which a checked text does not hold.
std::pair<std::uint32_t, const char*> unicode_escape(const char* p, const char* end) {
    const long unit = hex4(p + 2, end);
    // Without four digits only the backslash and the 'u' are passed over; what follows them is
    // then read as ordinary text.
    if (unit < 0) return {0xFFFD, std::min(p + 2, end)};
    p += 6;
    if (is_high_surrogate(unit) && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
        const long low = hex4(p + 2, end);
        if (is_low_surrogate(low)) {
            return {static_cast<std::uint32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)),
                    p + 6};
        }
    }
    // Only the first escape is used up here, so one that follows a lone high surrogate without
    // completing it is still read on its own.
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) return {0xFFFD, p};
    return {static_cast<std::uint32_t>(unit), p};
}

// A string's body [p, end) decoded into `out`.
void decode_body(const char* p, const char* end, std::string& out) {
    while (p < end) {
        const char* escape =
            static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
        if (escape == nullptr) escape = end;
        // The run up to the next backslash is appended as a whole. A backslash is ASCII and can't
        // lie inside a well-formed UTF-8 sequence, so cutting there splits no character.
        append_lossy_utf8(out, std::string_view(p, static_cast<std::size_t>(escape - p)));
        // Ends the decoding after the last run, or at a backslash with nothing behind it, which
        // adds nothing to the output.
        if (escape == end || end - escape < 2) return;
        p = escape + 2;
        switch (escape[1]) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto [code_point, after] = unicode_escape(escape, end);
                append_utf8(out, code_point);
                p = after;
                break;
            }
            default:  // '"', '\\', '/'
                out += escape[1];
                break;
        }
    }
}

// Whether the number text [p, end) has a fraction or an exponent.
bool has_fraction_or_exponent(std::string_view number) {
    return number.find_first_of(".eE") != std::string_view::npos;
}

// The number as a tree reads a non-integer (or an integer too large for
// 64 bits): the nearest double; too small for one, a zero of its sign;
// too large, absent.
std::optional<double> double_of(std::string_view number) {
    double value = 0;
    const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)stop;
    // An out-of-range result leaves value unset and does not tell too large from too small, so the
    // rest of the function works that out from the digits.
    if (error == std::errc{}) return value;
    // Out of range: its size decides which way. Digits before the point
    // (leading zeros aside) or zeros after it, and the exponent.
    std::string_view digits = number;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    const std::size_t exponent_at = digits.find_first_of("eE");
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view e = digits.substr(exponent_at + 1);
        const bool minus = !e.empty() && e.front() == '-';
        if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
        // Capped at a billion in each round, so an exponent of any number of digits can't overflow
        // the sum and still outweighs any number of digits a text is likely to have.
        for (const char c : e)
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (minus) exponent = -exponent;
        digits = digits.substr(0, exponent_at);
    }
    const std::size_t point = digits.find('.');
    const std::string_view whole = digits.substr(0, point);
    const std::size_t first = whole.find_first_not_of('0');
    // Roughly the power of ten of the first nonzero digit: its count of whole digits, or minus the
    // zeros after the point. "00123" would give 3, "0.00045" gives -3. An estimate is enough, as
    // only numbers far outside the range of a double get this far.
    long long magnitude = 0;
    if (first != std::string_view::npos) {
        magnitude = static_cast<long long>(whole.size() - first);
    } else if (point != std::string_view::npos) {
        const std::string_view fraction = digits.substr(point + 1);
        const std::size_t nonzero = fraction.find_first_not_of('0');
        magnitude =
            -static_cast<long long>(nonzero == std::string_view::npos ? fraction.size() : nonzero);
    }
    // "12e400" gives 2 + 400 and is absent; "0.01e-400" gives -1 - 400 and becomes zero.
    if (magnitude + exponent > 0) return std::nullopt;
    return negative ? -0.0 : 0.0;
}

// --- checking a text ---------------------------------------------------------

class Checker {
  public:
    Checker(const char* begin, const char* end) : begin_(begin), end_(end) {}

    // Each parsing method takes the position of its first byte and returns the one just past what
    // it read, or nullptr once an error is recorded; callers pass nullptr straight up, so the
    // first error is the one reported. The depth is the number of containers already open around
    // p. Leading whitespace is for the caller to skip.
    const char* value(const char* p, std::size_t depth) {
        if (p == end_) return fail(p, "unexpected end of input");
        switch (*p) {
            case '{':
                return object(p, depth + 1);
            case '[':
                return array(p, depth + 1);
            case '"':
                return string(p);
            case 't':
                return literal(p, "true");
            case 'f':
                return literal(p, "false");
            case 'n':
                return literal(p, "null");
            default:
                if (*p == '-' || (*p >= '0' && *p <= '9')) return number(p);
                return fail(p, "expected a value");
        }
    }

    std::string error() const {
        // Comes first because the depth limit sets only its flag: there is no error position to
        // count lines up to.
        if (too_deep_) return "nesting exceeds " + std::to_string(kMaxJsonDepth) + " levels";
        std::size_t line = 1;
        const char* line_start = begin_;
        for (const char* p = begin_; p < error_at_;) {
            const char* feed = static_cast<const char*>(
                std::memchr(p, '\n', static_cast<std::size_t>(error_at_ - p)));
            if (feed == nullptr) break;
            ++line;
            p = line_start = feed + 1;
        }
        return std::string(reason_) + " at line " + std::to_string(line) + ", column " +
               std::to_string(error_at_ - line_start + 1);
    }

    // Returns nullptr so that a method can record the error and leave in one statement. It is
    // public because check_json reports text after the value through it.
    const char* fail(const char* at, const char* reason) {
        error_at_ = at;
        reason_ = reason;
        return nullptr;
    }

  private:
    const char* space(const char* p) const { return json_scan::skip_space(p, end_); }

    const char* object(const char* p, std::size_t depth) {
        // The outermost container has depth 1, so exactly kMaxJsonDepth levels pass. The limit
        // also bounds the recursion between value, object and array, and with it the stack a
        // hostile or broken text can use.
        if (depth > kMaxJsonDepth) {
            too_deep_ = true;
            return nullptr;
        }
        p = space(p + 1);
        // The empty object is accepted only here, before the loop. After a comma the loop insists
        // on a name, so {"a":1,} fails at its closing brace.
        if (p < end_ && *p == '}') return p + 1;
        for (;;) {
            if (p == end_) return fail(p, "unexpected end of input");
            if (*p != '"') return fail(p, "expected a member name");
            if ((p = string(p)) == nullptr) return nullptr;
            p = space(p);
            if (p == end_) return fail(p, "unexpected end of input");
            if (*p != ':') return fail(p, "expected ':'");
            // The member's value gets this object's own depth; value adds one only if it opens
            // another container.
            if ((p = value(space(p + 1), depth)) == nullptr) return nullptr;
            p = space(p);
            if (p == end_) return fail(p, "unexpected end of input");
            if (*p == '}') return p + 1;
            if (*p != ',') return fail(p, "expected ',' or '}'");
            p = space(p + 1);
        }
    }

    const char* array(const char* p, std::size_t depth) {
        if (depth > kMaxJsonDepth) {
            too_deep_ = true;
            return nullptr;
        }
        p = space(p + 1);
        // As with objects, an empty array is settled before the loop, so in [1,] the bracket after
        // the comma reaches value and fails as "expected a value".
        if (p < end_ && *p == ']') return p + 1;
        for (;;) {
            if ((p = value(p, depth)) == nullptr) return nullptr;
            p = space(p);
            if (p == end_) return fail(p, "unexpected end of input");
            if (*p == ']') return p + 1;
            if (*p != ',') return fail(p, "expected ',' or ']'");
            p = space(p + 1);
        }
    }

    // Bytes above ASCII are passed without a look, so a checked text may still hold invalid UTF-8;
    // string_text and the writers deal with it when the string is used.
    const char* string(const char* p) {
        for (p = p + 1;;) {
            p = find_string_stop(p, end_);
            if (p == end_) return fail(p, "unexpected end of input");
            if (*p == '"') return p + 1;
            if (*p != '\\') return fail(p, "control character in a string");
            if (end_ - p < 2) return fail(end_, "unexpected end of input");
            switch (p[1]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    // Passes the escaped byte together with its backslash, so that the quote in \"
                    // does not end the string.
                    p += 2;
                    break;
                case 'u':
                    if ((p = unicode(p)) == nullptr) return nullptr;
                    break;
                default:
                    return fail(p, "invalid escape");
            }
        }
    }

    // A \u escape at p (its backslash): a surrogate only as half of a pair.
    const char* unicode(const char* p) {
        const long unit = hex4(p + 2, end_);
        if (unit < 0) return fail(p, "invalid \\u escape");
        if (is_low_surrogate(unit)) return fail(p, "unpaired surrogate escape");
        if (!is_high_surrogate(unit)) return p + 6;
        const char* low = p + 6;
        if (end_ - low < 6 || low[0] != '\\' || low[1] != 'u' ||
            !is_low_surrogate(hex4(low + 2, end_)))
            return fail(p, "unpaired surrogate escape");
        return low + 6;
    }

    // Looks at the word alone: "nullx" passes here, and the caller then fails at the 'x', where it
    // expects a comma, a closing bracket or the end.
    const char* literal(const char* p, std::string_view word) {
        if (static_cast<std::size_t>(end_ - p) < word.size() ||
            std::string_view(p, word.size()) != word)
            return fail(p, "invalid literal");
        return p + word.size();
    }

    const char* number(const char* start) {
        const char* p = start;
        auto digits = [&] {
            const char* first = p;
            while (p < end_ && *p >= '0' && *p <= '9') ++p;
            return p > first;
        };
        if (*p == '-') ++p;
        // A leading zero stands alone: for "01" the number ends after the 0 and the caller finds
        // the 1 where a separator belongs.
        if (p < end_ && *p == '0') {
            ++p;
        } else if (!digits()) {
            return fail(start, "invalid number");
        }
        // Stays true for an integer, which is converted below only if it is long.
        bool plain = true;
        if (p < end_ && *p == '.') {
            ++p;
            plain = false;
            if (!digits()) return fail(start, "invalid number");
        }
        if (p < end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            plain = false;
            if (p < end_ && (*p == '+' || *p == '-')) ++p;
            if (!digits()) return fail(start, "invalid number");
        }
        // A number too large for a double is no value a tree can hold.
        const std::string_view text(start, static_cast<std::size_t>(p - start));
        // An integer of up to 20 characters is far below the limit of a double, so the costly
        // conversion is left out for nearly all integers met. A 400-digit one is converted, found
        // out of range and refused.
        if ((!plain || text.size() > 20) && !double_of(text))
            return fail(start, "number out of range");
        return p;
    }

    const char* begin_;
    const char* end_;
    // Set by fail only, and read by error to find the line and column; an error of depth leaves it
    // null.
    const char* error_at_ = nullptr;
    const char* reason_ = "";
    bool too_deep_ = false;
};

// --- writing -------------------------------------------------------------------

void write_escaped_code_point(std::uint32_t code_point, JsonWriter& out) {
    switch (code_point) {
        case '"':
            return out.put("\\\"");
        case '\\':
            return out.put("\\\\");
        case '\b':
            return out.put("\\b");
        case '\f':
            return out.put("\\f");
        case '\n':
            return out.put("\\n");
        case '\r':
            return out.put("\\r");
        case '\t':
            return out.put("\\t");
        default:
            break;
    }
    if (code_point < 0x20) {
        constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[code_point >> 4], kHex[code_point & 0xF]};
        return out.put(std::string_view(escaped, sizeof escaped));
    }
    char encoded[4];
    out.put(std::string_view(encoded, encode_utf8(code_point, encoded)));
}

// Past the sequence at p, a byte above ASCII: a well-formed one stays in the
// run being copied; a maximal invalid part ends the run and is written as
// U+FFFD.
const char* pass_sequence(const char* p, const char* end, const char*& run, JsonWriter& out) {
    // A positive length is that of a well-formed sequence, a negative one that of an invalid part
    // with its sign turned.
    const std::ptrdiff_t length =
        utf8_sequence(std::string_view(p, static_cast<std::size_t>(end - p)));
    if (length > 0) return p + length;
    // Everything copied up to p goes out before the replacement, or the output would be out of
    // order. For "ab\xFF" followed by "c" the pieces are "ab", U+FFFD and then a new run that
    // starts at "c".
    out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
    out.put("\xEF\xBF\xBD");
    // length is negative here, so subtracting it moves forward past the invalid bytes.
    run = p - length;
    return run;
}

// The string literal starting at p written anew; where it ends.
const char* write_string_at(const char* p, const char* end, JsonWriter& out) {
    out.put('"');
    // run marks the first byte not yet written. Bytes that need no change are only passed over,
    // and go out in one piece when something has to be rewritten or the string ends.
    const char* run = ++p;
    for (;;) {
        p = find_print_stop(p, end);
        if (p == end || *p == '"') {
            out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
            out.put('"');
            return p == end ? end : p + 1;
        }
        if (*p == '\\') {
            if (end - p < 2) return end;
            const char kind = p[1];
            // The short escapes are written as they came; '/' needs none,
            // and a \u escape is written as its character.
            if (kind != '/' && kind != 'u') {
                // Both bytes stay in the run, and stepping over the second keeps an escaped quote
                // from being taken for the end.
                p += 2;
                continue;
            }
            out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
            if (kind == '/') {
                out.put('/');
                p += 2;
            } else {
                auto [code_point, after] = unicode_escape(p, end);
                write_escaped_code_point(code_point, out);
                p = after;
            }
            run = p;
            continue;
        }
        p = pass_sequence(p, end, run, out);
    }
}

// Writes what a tree reader would write back for the number. An integer that fits 64 bits keeps
// its text, anything else passes through a double: "1.50" becomes 1.5, "1e2" becomes 100.0, and
// 18446744073709551616, one past the largest unsigned value, becomes 1.8446744073709552e+19.
void write_number(std::string_view number, JsonWriter& out) {
    if (!has_fraction_or_exponent(number)) {
        // Without a fraction this reads as the integer zero, which has no sign; "-0.0" goes
        // through the double and keeps its own.
        if (number == "-0") return out.put('0');
        std::int64_t negative = 0;
        std::uint64_t positive = 0;
        const char* first = number.data();
        const char* last = number.data() + number.size();
        // The sign picks the type, so the whole range from the lowest signed to the highest
        // unsigned 64-bit value is kept exactly.
        const bool fits = number.front() == '-'
                              ? std::from_chars(first, last, negative).ec == std::errc{}
                              : std::from_chars(first, last, positive).ec == std::errc{};
        if (fits) return out.put(number);
    }
    std::array<char, 64> buffer{};
    char* stop = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                            double_of(number).value_or(0.0));
    out.put(std::string_view(buffer.data(), static_cast<std::size_t>(stop - buffer.data())));
}

// Declared ahead because objects and values write each other in turn, one call deeper for each
// level of nesting.
const char* write_value_at(const char* p, const char* end, JsonWriter& out);
const char* write_string_at(const char* p, const char* end, JsonWriter& out);

// An object's members ordered by name, each name once (its last member),
// with the members `set` replaces or adds and the `defaults` added where
// the object has no member of their name.
const char* write_object_at(const char* p, const char* end, std::span<const JsonMember> set,
                            std::span<const JsonMember> defaults, JsonWriter& out) {
    using json_scan::skip_space;
    const char* object = p;
    const char* stop = json_scan::value_end(p, end);
    // The closing brace. Used as the end of all scans below, it keeps them inside this object.
    const char* close = stop - 1;
    // Where each member's name starts, from the object's start (four bytes
    // for a member of at least five), or ~i for the i-th member given.
    std::vector<std::int64_t> names;
    // Notes only where the names are; the values are skipped here and written after the sort,
    // straight from the text.
    for (const char* q = skip_space(p + 1, close); q < close && *q == '"';) {
        names.push_back(q - object);
        q = skip_space(json_scan::string_end(q + 1, close), close);
        // Steps over the colon and the space around it to reach the value.
        if (q < close) q = skip_space(q + 1, close);
        q = skip_space(json_scan::value_end(q, close), close);
        if (q == close || *q != ',') break;
        q = skip_space(q + 1, close);
    }
    const std::size_t given = set.size() + defaults.size();
    const auto member = [&](std::size_t i) -> const JsonMember& {
        return i < set.size() ? set[i] : defaults[i - set.size()];
    };
    // ~i turns 0, 1, 2 into -1, -2, -3. The object's own offsets are at least 1, since its brace
    // is at 0, so the sign alone tells the two kinds apart.
    for (std::size_t i = 0; i < given; ++i) names.push_back(~static_cast<std::int64_t>(i));
    std::string a_scratch;
    std::string b_scratch;
    auto name_of = [&](std::int64_t at, std::string& scratch) -> std::string_view {
        if (at < 0) return member(static_cast<std::size_t>(~at)).name;
        const char* name = object + at;
        return json_scan::string_text(name, json_scan::string_end(name + 1, close), scratch);
    };
    // The members given rank after the object's own of the same name, a
    // default before them: by name, then by rank, the last of a run wins.
    auto rank = [&](std::int64_t at) -> std::int64_t {
        if (at >= 0) return at;
        const auto i = static_cast<std::size_t>(~at);
        return i < set.size() ? INT64_MAX : -1;
    };
    // Orders names by their bytes. For the same name the ranks put a default (-1) first, then the
    // object's own members by offset, then a member from set (INT64_MAX).
    std::sort(names.begin(), names.end(), [&](std::int64_t a, std::int64_t b) {
        const std::string_view x = name_of(a, a_scratch);
        const std::string_view y = name_of(b, b_scratch);
        return x != y ? x < y : rank(a) < rank(b);
    });
    out.put('{');
    bool first = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Skips an entry when the next one has the same name, which leaves the last of each run.
        // With "a" at offsets 1 and 9 and a default "a", the ranks are -1, 1 and 9, and the member
        // at 9 is written.
        if (i + 1 < names.size() &&
            name_of(names[i], a_scratch) == name_of(names[i + 1], b_scratch))
            continue;
        if (!first) out.put(',');
        first = false;
        if (names[i] < 0) {
            const JsonMember& extra = member(static_cast<std::size_t>(~names[i]));
            write_json_string(extra.name, out);
            out.put(':');
            // Goes out as it is, with no check or sorting, so the caller must supply finished JSON
            // text here, while the name is plain text that gets escaped.
            out.put(extra.json);
            continue;
        }
        const char* name = object + names[i];
        const char* after_name = write_string_at(name, close, out);
        out.put(':');
        const char* value = skip_space(after_name, close);
        if (value < close) value = skip_space(value + 1, close);
        // Nested objects are sorted and freed of duplicates in the same way; set and defaults
        // apply to the outermost object only.
        write_value_at(value, close, out);
    }
    out.put('}');
    return stop;
}

const char* write_value_at(const char* p, const char* end, JsonWriter& out) {
    using json_scan::skip_space;
    if (p >= end) return end;
    switch (*p) {
        case '"':
            return write_string_at(p, end, out);
        case '{':
            return write_object_at(p, end, {}, {}, out);
        case '[': {
            out.put('[');
            p = skip_space(p + 1, end);
            bool first = true;
            while (p < end && *p != ']') {
                if (!first) out.put(',');
                first = false;
                // The value's writer returns where the value ended, so an element is not scanned a
                // second time to find the next one.
                p = skip_space(write_value_at(p, end, out), end);
                if (p < end && *p == ',') p = skip_space(p + 1, end);
            }
            out.put(']');
            return p < end ? p + 1 : end;
        }
        default: {
            const char* stop = json_scan::value_end(p, end);
            const std::string_view text(p, static_cast<std::size_t>(stop - p));
            if (*p == '-' || (*p >= '0' && *p <= '9')) {
                write_number(text, out);
            } else {
                // true, false and null have a single spelling, so they are copied.
                out.put(text);
            }
            return stop;
        }
    }
}

}  // namespace

// --- scanning --------------------------------------------------------------------

namespace json_scan {

// Takes the position after the opening quote and returns the one after the closing quote, or end
// when there is none. It must start outside an escape, as it would otherwise take an escaped quote
// for the closing one.
const char* string_end(const char* p, const char* end) {
#if defined(__SSE2__)
    // Each block is looked at once, however many escapes it holds: text
    // full of quotes and line feeds has one every few bytes.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quote)));
        // Quotes and backslashes share one mask, so they are met in the order they stand in;
        // quotes alone then tells which kind was hit.
        unsigned stops =
            quotes | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, backslash)));
        unsigned next = 16;  // where the following block starts
        while (stops != 0) {
            const unsigned at = lowest(stops);
            if ((quotes >> at & 1) != 0) return p + at + 1;
            // A backslash: the byte after it is escaped, whatever it is.
            next = at + 2;
            // The escaped byte is the last of this block (backslash at 14, next 16) or the first
            // of the following one (backslash at 15, next 17), so no stop in this block is left to
            // look at.
            if (next >= 16) break;
            // Drops the stops up to and including the escaped byte. For a\"b" the stops are 1, 2
            // and 4: the backslash at 1 makes next 3, bits 0 to 2 are cleared, and the quote at 4
            // ends the string.
            stops &= ~((1u << next) - 1);
            next = 16;
        }
        // A backslash as the very last byte would put the next block one past end.
        if (next > static_cast<std::size_t>(end - p)) return end;
        p += next;
    }
#endif
    for (;;) {
        while (p < end && *p != '"' && *p != '\\') ++p;
        if (p == end) return end;
        if (*p == '"') return p + 1;
        p += 2;
        if (p >= end) return end;
    }
}

// Finds the end by structure alone, without checking the grammar. Brackets are counted without
// regard to their kind, which is enough because a checked text has them properly paired.
const char* value_end(const char* p, const char* end) {
    if (p >= end) return end;
    switch (*p) {
        case '"':
            return string_end(p + 1, end);
        case '{':
        case '[': {
            // The first stop found is the bracket at p itself, which takes the depth to 1; the
            // value ends where it falls back to 0.
            std::size_t depth = 0;
            for (;;) {
                p = find_structure(p, end);
                if (p == end) return end;
                const char c = *p;
                if (c == '"') {
                    // Strings are passed as a whole, so brackets inside them do not count.
                    p = string_end(p + 1, end);
                    continue;
                }
                if (c == '[' || c == '{') {
                    ++depth;
                } else if (--depth == 0) {
                    return p + 1;
                }
                ++p;
            }
        }
        default:
            while (p < end && *p != ',' && *p != ']' && *p != '}' && *p != ' ' && *p != '\n' &&
                   *p != '\r' && *p != '\t')
                ++p;
            return p;
    }
}

// Expects p at the opening quote and stop just past the closing one. A plain body comes back as a
// view of the text itself; one with escapes or invalid UTF-8 is decoded into scratch, and that
// view lasts only until scratch is changed or destroyed.
std::string_view string_text(const char* p, const char* stop, std::string& scratch) {
    if (stop - p < 2 || *p != '"') return {};
    const std::string_view body(p + 1, static_cast<std::size_t>(stop - p - 2));
    if (std::memchr(body.data(), '\\', body.size()) == nullptr && is_valid_utf8(body)) return body;
    scratch.clear();
    decode_body(body.data(), body.data() + body.size(), scratch);
    return scratch;
}

}  // namespace json_scan

// --- values ------------------------------------------------------------------------

JsonKind JsonValue::kind() const {
    // An absent value has no first byte to look at and counts as null.
    if (!present()) return JsonKind::Null;
    switch (text_.front()) {
        case '{':
            return JsonKind::Object;
        case '[':
            return JsonKind::Array;
        case '"':
            return JsonKind::String;
        case 't':
        case 'f':
            return JsonKind::Boolean;
        case 'n':
            return JsonKind::Null;
        // In a checked text only a digit or a minus sign is left.
        default:
            return JsonKind::Number;
    }
}

std::optional<std::uint64_t> JsonValue::as_unsigned() const {
    if (text_.empty() || text_.front() < '0' || text_.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
    // Anything left over after the digits means it is not a plain integer: "1.5" and "1e3" give no
    // value even where the number is whole, and neither does one past 64 bits.
    if (error != std::errc{} || stop != text_.data() + text_.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> JsonValue::as_signed() const {
    if (text_.empty() || (text_.front() != '-' && (text_.front() < '0' || text_.front() > '9')))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [stop, error] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
    if (error != std::errc{} || stop != text_.data() + text_.size()) return std::nullopt;
    return value;
}

std::string_view JsonValue::string(std::string& scratch) const {
    if (!is_string()) return {};
    return json_scan::string_text(text_.data(), text_.data() + text_.size(), scratch);
}

std::optional<std::string> JsonValue::string() const {
    if (!is_string()) return std::nullopt;
    std::string scratch;
    const std::string_view text = string(scratch);
    // Same address means the text was decoded into scratch, which can then be returned itself;
    // otherwise the view lies in the JSON text and has to be copied.
    if (text.data() == scratch.data()) return scratch;
    return std::string(text);
}

bool JsonValue::string_equals(std::string_view text) const {
    if (!is_string()) return false;
    // Most strings compared are plain: their body is compared as it lies.
    const std::string_view body = text_.substr(1, text_.size() - 2);
    if (body.find('\\') == std::string_view::npos && is_valid_utf8(body)) return body == text;
    std::string scratch;
    return string(scratch) == text;
}

// Each match replaces the one before, so the last member of a name wins, as it does in
// write_object_at. A name that is not there gives an empty JsonValue.
JsonValue JsonValue::member(std::string_view name) const {
    JsonValue found;
    each_member([&](std::string_view member, JsonValue value) {
        if (member == name) found = value;
    });
    return found;
}

std::expected<JsonValue, std::string> check_json(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* p = begin;
    // A UTF-8 byte order mark is passed over, though its three bytes still count in the column of
    // an error on the first line.
    if (text.starts_with("\xEF\xBB\xBF")) p += 3;
    p = json_scan::skip_space(p, end);
    Checker checker(begin, end);
    const char* stop = checker.value(p, 0);
    if (stop == nullptr) return std::unexpected(checker.error());
    const char* rest = json_scan::skip_space(stop, end);
    // A NUL byte ends the text for a tree reader too: what follows it was
    // never read.
    if (rest != end && *rest != '\0') {
        checker.fail(rest, "unexpected text after the value");
        return std::unexpected(checker.error());
    }
    // Covers exactly the value, without the space around it, so the kind can be told from the
    // first byte.
    return JsonValue(std::string_view(p, static_cast<std::size_t>(stop - p)));
}

// --- the writer ----------------------------------------------------------------------

JsonWriter::JsonWriter(Drain drain, void* context) : drain_(drain), context_(context) {}

void JsonWriter::put_long(std::string_view text) {
    // What is already buffered must leave first, or this piece would overtake it.
    flush();
    // A piece of a block or more goes to the drain directly and is never copied into the buffer; a
    // smaller one starts the buffer afresh.
    if (text.size() >= kBlock) {
        drain_(context_, text);
    } else {
        buffer_.append(text);
    }
}

void JsonWriter::put_unsigned(std::uint64_t number) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the conversion
    // can't run out of room.
    char digits[20];
    const auto [stop, error] = std::to_chars(digits, digits + sizeof digits, number);
    (void)error;
    put(std::string_view(digits, static_cast<std::size_t>(stop - digits)));
}

void JsonWriter::flush() {
    // The drain is not called for nothing, so flushing twice does no harm.
    if (buffer_.empty()) return;
    drain_(context_, buffer_);
    buffer_.clear();
}

// The drain used for output kept in memory: the context must point to a std::string that outlives
// the writer's last flush.
void drain_into_string(void* text, std::string_view piece) {
    static_cast<std::string*>(text)->append(piece);
}

void write_json(JsonValue value, JsonWriter& out) {
    const std::string_view text = value.text();
    if (text.empty()) return out.put("null");
    write_value_at(text.data(), text.data() + text.size(), out);
}

std::string json_text(JsonValue value) {
    std::string text;
    JsonWriter out(drain_into_string, &text);
    write_json(value, out);
    // The end of the text may still be in the writer's buffer and would be missing from the
    // result.
    out.flush();
    return text;
}

std::string json_string_text(std::string_view text) {
    std::string json;
    JsonWriter out(drain_into_string, &json);
    write_json_string(text, out);
    out.flush();
    return json;
}

void write_json_object(JsonValue object, std::span<const JsonMember> set,
                       std::span<const JsonMember> defaults, JsonWriter& out) {
    // Anything but an object is treated as an empty one, so the output is still an object, made of
    // set and defaults.
    const std::string_view text = object.is_object() ? object.text() : std::string_view("{}");
    write_object_at(text.data(), text.data() + text.size(), set, defaults, out);
}

// Takes decoded text, where write_string_at takes a literal from JSON: a backslash here is a
// character to escape, not the start of an escape.
void write_json_string(std::string_view text, JsonWriter& out) {
    out.put('"');
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        // Byte 0x7F is copied like any printable one, since JSON requires escapes only below 0x20
        // and for the quote and the backslash.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            // Leaves run alone for a well-formed sequence, and moves it past an invalid one after
            // writing what came before.
            p = pass_sequence(p, end, run, out);
            continue;
        }
        out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
        write_escaped_code_point(c, out);
        run = ++p;
    }
    out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
    out.put('"');
}

}  // namespace nostr
