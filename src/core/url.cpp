/*
 * Parses absolute URLs much as browsers do and writes them back in a normalised spelling.
 * parse_url cleans the text, reads the scheme, cuts off the fragment and then the query, and hands
 * the rest to the authority and path readers. The scheme must be known first, because special
 * schemes get domain and IPv4 handling, backslashes as slashes and resolved dot segments, while
 * others keep their host and path nearly as written. Helpers return either a value or a fixed
 * error text, which is passed up unchanged. Nothing is looked up: a host is judged by its spelling
 * alone.
 */
#include "core/url.h"

#include <array>
#include <vector>

#include "sdk/checks_unicode.h"

namespace korvel::core {
namespace {

constexpr const char* kRelativeUrl = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainChar = "invalid domain character";
constexpr const char* kInternationalDomain = "invalid international domain name";

using HostResult = std::expected<std::string, std::string>;

// These tests compare byte ranges rather than use the C library's character functions, so the
// locale has no influence and bytes above 0x7F are simply not letters.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Gives -1 for anything that is not a hex digit, which callers use as their test for one.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_special_scheme(std::string_view scheme) {
    // "file" is special but has no default port, so it must be named separately.
    return default_port(scheme).has_value() || scheme == "file";
}

// What a browser does before parsing: leading and trailing C0 controls and
// spaces go, and tabs and line breaks anywhere are removed.
std::string preprocess(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// ---- percent-encoding ------------------------------------------------------

enum class EncodeSet { Userinfo, Path, Query, Fragment };

// The percent sign is in none of the sets, so escapes already present pass through and are not
// encoded twice.
bool needs_encoding(unsigned char c, EncodeSet set) {
    // Works on bytes, so each byte of a UTF-8 sequence is escaped by itself: "é" becomes "%C3%A9".
    if (c < 0x20 || c >= 0x7F) return true;
    switch (set) {
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::Path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '`' || c == '{' || c == '}' || c == '/' || c == ':' || c == ';' ||
                   c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
                   c == '|';
    }
    return false;
}

void append_encoded(std::string& out, unsigned char c) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    // The argument must be unsigned: both halves are then 0 to 15 and index the digit table. A
    // space, 0x20, gives "%20".
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

std::string percent_encode(std::string_view text, EncodeSet set) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            append_encoded(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign without two hex digits after it is kept as it is. Decoding is a single
        // pass, so "%2541" becomes "%41" and not "A".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---- domains ---------------------------------------------------------------

bool is_forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_char(unsigned char c) {
    // A percent sign still present after decoding came from a broken or doubly encoded escape, and
    // such a domain is refused.
    return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// RFC 3492 encoding of one label's code points.
std::string punycode(const std::vector<char32_t>& input) {
    constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
    const auto digit = [](std::uint32_t d) {
        // Digit values 0 to 25 are "a" to "z", and 26 to 35 are "0" to "9".
        return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26);
    };
    // Moves the bias towards the size of recent deltas, so that similar deltas take few digits.
    // The first delta is damped much harder, as it also has to cover the jump from ASCII to the
    // script in use.
    const auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / kDamp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((kBase - kTMin) * kTMax) / 2) {
            delta /= kBase - kTMin;
            k += kBase;
        }
        return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
    };
    std::string out;
    for (char32_t c : input) {
        if (c < 0x80) out += static_cast<char>(c);
    }
    // Counted before the separator is added, because it stands for the code points already
    // handled.
    const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basic;
    if (basic > 0) out += '-';
    std::uint32_t n = 0x80, delta = 0, bias = 72;
    while (handled < input.size()) {
        // Finds the smallest code point not yet encoded. Starting from the Unicode maximum needs
        // no special case, since a label holding that very code point ends with the same m.
        std::uint32_t m = 0x10FFFF;
        for (char32_t c : input) {
            if (c >= n && c < m) m = c;
        }
        // delta counts the decoder's steps, and each code point skipped costs one step per
        // possible insert position. For "bücher" that is (0xFC - 0x80) * 6 = 744, and the "b"
        // before the "ü" adds one more, giving 745.
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n) ++delta;
            if (c != n) continue;
            std::uint32_t q = delta;
            // Writes delta as digits of varying weight, lowest first; a digit below its threshold
            // t ends the number. 745 with bias 72 gives the digits 10, 21 and 0, so "bücher"
            // becomes "bcher-kva".
            for (std::uint32_t k = kBase;; k += kBase) {
                const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
                if (q < t) break;
                out += digit(t + (q - t) % (kBase - t));
                q = (q - t) / (kBase - t);
            }
            out += digit(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        // Steps past the code point just finished, so that the next round starts counting at its
        // successor.
        ++delta;
        ++n;
    }
    return out;
}

// Lower-cases ASCII, maps the ideographic full stops to "." and punycodes
// labels that hold non-ASCII characters. nullopt for text that is not UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view text) {
    std::string out;
    std::vector<char32_t> label;
    bool label_ascii = true;
    // Ends one label. The choice is made per label, so in "bücher.de" only the first is encoded
    // and the result is "xn--bcher-kva.de".
    const auto flush = [&] {
        if (label_ascii) {
            for (char32_t c : label) out += static_cast<char>(c);
        } else {
            out += "xn--" + punycode(label);
        }
        label.clear();
        label_ascii = true;
    };
    for (std::size_t at = 0; at < text.size();) {
        // Walks by code point, not by byte, since the punycode step needs whole code points.
        const sdk::unicode::Decoded d = sdk::unicode::decode(text, at);
        if (!d.valid) return std::nullopt;
        at += d.length;
        if (d.code == '.' || d.code == 0x3002 || d.code == 0xFF0E || d.code == 0xFF61) {
            flush();
            out += '.';
        } else {
            label.push_back(d.code < 0x80 ? static_cast<char32_t>(lower(static_cast<char>(d.code)))
                                          : d.code);
            if (d.code >= 0x80) label_ascii = false;
        }
    }
    // The last label has no dot after it, so the loop leaves it pending. After a trailing dot it
    // is empty and adds nothing.
    flush();
    return out;
}

// ---- IP addresses ----------------------------------------------------------

// One IPv4 part: decimal, octal after a leading 0, hex after 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    unsigned radix = 10;
    // The size test lets a lone "0" stay decimal. "010" is 8, "0x10" is 16, and "0x" with no
    // digits after it counts as 0.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2), radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1), radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int d = hex_value(c);
        // Digits are read as hex first and then held against the radix, so "08" fails as octal and
        // "1a" fails as decimal.
        if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(d);
        // Holding the value just above 32 bits keeps long digit strings from wrapping back into
        // range; one more digit leaves it above the limit, where it is clamped again.
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate, refused below
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The round past the end closes the last part, so the result holds at least one entry, and
        // callers may use back() even for empty text. "a.b." gives "a", "b" and an empty part.
        if (i == text.size() || text[i] == '.') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// True when the last label is a number, which makes the host an IPv4
// address (or an invalid one).
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        // A single trailing dot is ignored, so "1.2.3.4." is still an address.
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return ipv4_number(last).has_value();
}

HostResult parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(kInvalidIpv4);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::unexpected(kInvalidIpv4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::unexpected(kInvalidIpv4);
    }
    const std::size_t tail_bits = 8 * (5 - numbers.size());
    if (numbers.back() >= (1ull << tail_bits)) return std::unexpected(kInvalidIpv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// The text between the brackets to its canonical compressed form.
HostResult parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> pieces{};
    std::size_t index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reading past the end yields a zero character, which is neither a colon, a dot nor a hex
    // digit, so looking ahead needs no bounds checks of its own.
    const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::unexpected(kInvalidIpv6);
        p += 2;
        // compress holds the index just after the one zero piece that "::" is sure to stand for.
        // Pieces read later are stored from there on and moved to the end afterwards.
        compress = ++index;
    }
    while (p < input.size()) {
        if (index == 8) return std::unexpected(kInvalidIpv6);
        if (at(p) == ':') {
            // A second "::" would leave the lengths of the two gaps undecided.
            if (compress) return std::unexpected(kInvalidIpv6);
            ++p;
            compress = ++index;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && p < input.size() && hex_value(at(p)) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p, ++length;
        }
        if (at(p) == '.' && p < input.size()) {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::unexpected(kInvalidIpv6);
            // The digits were read as hex, so the cursor goes back to read them again as decimal.
            p -= length;
            // The embedded address takes two pieces, so the first of them may be at most number 6.
            if (index > 6) return std::unexpected(kInvalidIpv6);
            unsigned seen = 0;
            while (p < input.size()) {
                std::optional<unsigned> part;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) {
                        ++p;
                    } else {
                        return std::unexpected(kInvalidIpv6);
                    }
                }
                if (!is_digit(at(p)) || p >= input.size()) return std::unexpected(kInvalidIpv6);
                while (p < input.size() && is_digit(at(p))) {
                    const unsigned d = static_cast<unsigned>(at(p) - '0');
                    if (!part) {
                        part = d;
                    } else if (*part == 0) {
                        // A further digit after a leading 0 is refused, so "01" is no valid part
                        // here, unlike in a plain IPv4 host.
                        return std::unexpected(kInvalidIpv6);
                    } else {
                        *part = *part * 10 + d;
                    }
                    if (*part > 255) return std::unexpected(kInvalidIpv6);
                    ++p;
                }
                pieces[index] = static_cast<std::uint16_t>(pieces[index] * 0x100 + *part);
                ++seen;
                if (seen == 2 || seen == 4) ++index;
            }
            if (seen != 4) return std::unexpected(kInvalidIpv6);
            break;
        }
        if (p < input.size() && at(p) == ':') {
            ++p;
            // A single colon at the end promises a piece that is not there. In "1::" the second
            // colon is still unread at this point, so that form passes.
            if (p >= input.size()) return std::unexpected(kInvalidIpv6);
        } else if (p < input.size()) {
            return std::unexpected(kInvalidIpv6);
        }
        pieces[index++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first, and leaves zeros in the
        // gap. For "::1" the 1 sits at index 1 with compress 1, so one swap with index 7 finishes
        // the address.
        std::size_t swaps = index - *compress;
        index = 7;
        while (index != 0 && swaps > 0) {
            std::swap(pieces[index], pieces[*compress + swaps - 1]);
            --index, --swaps;
        }
    } else if (index != 8) {
        return std::unexpected(kInvalidIpv6);
    }

    // The first longest run of two or more zero pieces is compressed.
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        // The strict comparison keeps the first of equally long runs, and the starting length of 1
        // rules out a lone zero. "1:0:0:2:0:0:0:3" compresses the run of three and gives
        // "1:0:0:2::3".
        if (j - i > best_length) best_start = i, best_length = j - i;
        i = j;
    }
    std::string out = "[";
    constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The piece before the run has already written one colon, so only a run at the very
            // start needs both.
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string piece;
        std::uint16_t v = pieces[i];
        // The body runs at least once, so a zero piece outside the run is written as "0", and no
        // piece gets leading zeros.
        do {
            piece.insert(piece.begin(), kDigits[v & 0xF]);
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    // The brackets are part of the host text, which lets a port be appended without ambiguity.
    return out + "]";
}

// ---- hosts -----------------------------------------------------------------

// The host of a non-special URL: kept as written, controls and non-ASCII
// bytes percent-encoded.
HostResult parse_opaque_host(std::string_view input) {
    std::string out;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        // Escapes are not decoded here, and a percent sign is let through as it stands.
        if (is_forbidden_host_char(c)) return std::unexpected(kInvalidDomainChar);
        if (c <= 0x1F || c >= 0x7F) {
            append_encoded(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

HostResult parse_domain(std::string_view input, NonAsciiHosts non_ascii) {
    // Decoding comes before the checks, so "%2F" is seen as the slash it stands for and refused,
    // and "%41" ends up as "a".
    std::string domain = percent_decode(input);
    bool has_non_ascii = false;
    for (char& ch : domain) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            if (non_ascii == NonAsciiHosts::Refuse) return std::unexpected(kInternationalDomain);
            has_non_ascii = true;
            continue;
        }
        if (is_forbidden_domain_char(c)) return std::unexpected(kInvalidDomainChar);
        ch = lower(ch);
    }
    if (has_non_ascii) {
        // Punycode digits and the ASCII already checked are all allowed.
        auto ascii = domain_to_ascii(domain);
        if (!ascii) return std::unexpected(kInternationalDomain);
        domain = std::move(*ascii);
    }
    if (domain.empty()) return std::unexpected(kEmptyHost);
    // Tested after the conversion to ASCII, so digits separated by ideographic full stops are
    // recognised as an IPv4 address too.
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

HostResult parse_host(std::string_view input, bool special, NonAsciiHosts non_ascii) {
    if (input.empty()) return std::unexpected(kEmptyHost);
    // Brackets mean IPv6 for every scheme, so this comes before the choice between a domain and an
    // opaque host.
    if (input.starts_with('[')) {
        if (input.size() < 2 || !input.ends_with(']')) return std::unexpected(kInvalidIpv6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) return parse_opaque_host(input);
    return parse_domain(input, non_ascii);
}

// ---- paths -----------------------------------------------------------------

bool is_single_dot(std::string_view segment) {
    // The encoded spellings must match as well, because path segments are never decoded.
    return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
    std::string s(segment);
    // Lower-casing a copy lets four spellings cover every mix of "%2e" and "%2E".
    for (char& c : s) c = lower(c);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// The path of a URL with a special scheme, from its first "/" (or "\").
std::string parse_special_path(std::string_view text) {
    if (text.empty()) return "/";
    std::vector<std::string> segments;
    std::size_t start = 1;
    for (std::size_t i = 1; i <= text.size(); ++i) {
        const bool at_end = i == text.size();
        if (!at_end && text[i] != '/' && text[i] != '\\') continue;
        const std::string_view segment = text.substr(start, i - start);
        if (is_double_dot(segment)) {
            // Going up from the root has no effect, so "/../a" is "/a".
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end leaves a directory, and the empty segment gives it its
            // final slash: "/a/b/.." becomes "/a/", not "/a".
            if (at_end) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (at_end) segments.emplace_back();
        } else {
            segments.push_back(percent_encode(segment, EncodeSet::Path));
        }
        start = i + 1;
    }
    std::string path;
    for (const auto& segment : segments) path += "/" + segment;
    return path.empty() ? "/" : path;
}

// ---- authorities -----------------------------------------------------------

bool is_slash(char c, bool special) {
    return c == '/' || (special && c == '\\');
}

// "file:" URLs take no userinfo or port, and "localhost" names no host.
std::expected<void, std::string> read_file_rest(std::string_view rest, NonAsciiHosts non_ascii,
                                                Url& url) {
    url.host = "";
    if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true)) {
        rest.remove_prefix(2);
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end], true)) ++end;
        if (end > 0) {
            auto host = parse_host(rest.substr(0, end), true, non_ascii);
            if (!host) return std::unexpected(host.error());
            if (*host != "localhost") url.host = std::move(*host);
        }
        rest.remove_prefix(end);
    }
    // A path without a leading slash gets one, since parse_special_path skips the first character
    // unseen: "file:x" gives "/x".
    url.path = rest.empty() || is_slash(rest[0], true)
                   ? parse_special_path(rest)
                   : parse_special_path(std::string("/").append(rest));
    return {};
}

// userinfo "@" host [":" port], up to the path.
std::expected<void, std::string> read_authority(std::string_view authority, bool special,
                                                NonAsciiHosts non_ascii, Url& url) {
    // The last "@" ends the userinfo. In "a@b@h" the host is "h", and the earlier "@" is stored as
    // "%40".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = authority.substr(0, at);
        const auto colon = credentials.find(':');
        url.userinfo = percent_encode(credentials.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos) {
            // Only the first colon is written as a separator; later ones are encoded. It is kept
            // even when nothing follows it, as in "user:@h".
            url.userinfo += ':';
            url.userinfo += percent_encode(credentials.substr(colon + 1), EncodeSet::Userinfo);
        }
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::unexpected(kEmptyHost);
    }

    // The port starts at the first ":" outside brackets.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    // Colons inside "[::1]" belong to the address, so in "[::1]:8080" only the one after the
    // bracket starts the port.
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
            host_text = authority.substr(0, i);
            port_text = authority.substr(i + 1);
            break;
        }
    }

    if (host_text.empty() && !special && !port_text) {
        url.host = "";  // "foo://" and "foo:///x" have an empty host
    } else {
        auto host = parse_host(host_text, special, non_ascii);
        if (!host) return std::unexpected(host.error());
        url.host = std::move(*host);
    }

    if (port_text && !port_text->empty()) {
        std::uint32_t port = 0;
        for (char c : *port_text) {
            if (!is_digit(c)) return std::unexpected(kInvalidPort);
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after each digit, so the number never exceeds 655359 before it is refused
            // and cannot overflow.
            if (port > 65535) return std::unexpected(kInvalidPort);
        }
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
    return {};
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

std::optional<std::uint16_t> Url::port_or_default() const {
    // Still empty when no port is stored and the scheme has no default, as for "file", so callers
    // have to handle that case.
    return port ? port : default_port(scheme);
}

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!userinfo.empty()) out += userinfo + "@";
        out += *host;
        if (port) out.append(":").append(std::to_string(*port));
    }
    out += path;
    // A query that is present but empty keeps its question mark, and an empty fragment its "#".
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::expected<Url, std::string> parse_url(std::string_view raw, NonAsciiHosts non_ascii) {
    const std::string text = preprocess(raw);
    std::string_view rest = text;

    Url url;
    const std::size_t colon = rest.find(':');
    // A colon at index 1 or later also means that rest[0] exists. Text like "localhost:8080"
    // passes this test: it becomes scheme "localhost" with path "8080" and no host.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest[0])) {
        return std::unexpected(kRelativeUrl);
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = rest[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return std::unexpected(kRelativeUrl);
        }
        url.scheme += lower(c);
    }
    rest.remove_prefix(colon + 1);

    // Fragment and query are cut off first; what remains is authority and path.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = percent_encode(rest.substr(question + 1), EncodeSet::Query);
        rest = rest.substr(0, question);
    }

    const bool special = url.is_special();
    if (url.scheme == "file") {
        if (auto read = read_file_rest(rest, non_ascii, url); !read) {
            return std::unexpected(read.error());
        }
        return url;
    }
    if (!special && !rest.starts_with("//")) {
        // With no "//" there is no authority, so all that remains is the path, and the host stays
        // unset.
        url.path = percent_encode(rest, EncodeSet::Fragment);
        return url;
    }
    if (special) {
        // Browsers accept any number of slashes (or backslashes) here.
        while (!rest.empty() && is_slash(rest.front(), true)) rest.remove_prefix(1);
    } else {
        rest.remove_prefix(2);
    }

    // The authority runs to the first slash. A backslash ends it only for special schemes; for
    // others it stays in the host text and is refused there.
    std::size_t authority_end = 0;
    while (authority_end < rest.size() && !is_slash(rest[authority_end], special)) ++authority_end;
    if (auto read = read_authority(rest.substr(0, authority_end), special, non_ascii, url); !read) {
        return std::unexpected(read.error());
    }
    const std::string_view path = rest.substr(authority_end);
    url.path = special ? parse_special_path(path) : percent_encode(path, EncodeSet::Path);
    return url;
}

}  // namespace korvel::core
