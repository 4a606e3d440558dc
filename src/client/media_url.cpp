/*
 * Turns URL text into a WebUrl and joins a WebUrl back into text. parse_web_url cleans the input,
 * reads the scheme, cuts off fragment and query, then splits what is left into credentials, host,
 * port and path, so each later step sees only its own part. Hosts of special schemes end up as a
 * dotted IPv4 address, a bracketed IPv6 address or a lower-cased ASCII name. Parts are stored
 * already percent-encoded, which lets serialize join them without further escaping. The first
 * error ends the parse and returns one of the fixed texts below.
 */
#include "client/media_url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace korvel {

namespace {

constexpr const char* kRelativeUrl = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainChar = "invalid domain character";
constexpr const char* kInternationalDomain = "invalid international domain name";

// The character tests compare ASCII ranges directly, so their results do not depend on the locale
// and bytes from 0x80 up never match.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Expects a character that passed is_hex_digit; anything else gives a meaningless number.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return lower(c) - 'a' + 10;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp";
}

// What a browser does before parsing: leading and trailing C0 controls and
// spaces go, and tabs and line breaks anywhere are removed.
std::string preprocess(std::string_view text) {
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise be negative,
    // compare below 0x20 and be trimmed as a control character.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

// Names the place in the URL a text is headed for, which decides the characters that would be
// mistaken for syntax there. Fragment is the smallest set and also serves opaque paths and the
// hosts of non-special schemes.
enum class EncodeSet { Userinfo, Path, Query, Fragment };

bool needs_encoding(unsigned char c, EncodeSet set) {
    // Control characters, DEL and non-ASCII bytes are escaped in every set, byte by byte, so a
    // UTF-8 "é" (C3 A9) becomes "%C3%A9".
    if (c < 0x20 || c >= 0x7F) return true;
    switch (set) {
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::Path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '`' || c == '{' || c == '}';
        // ":" and "@" are in this set so that the only bare ":" in a stored userinfo is the one
        // parse_web_url puts between user and password.
        case EncodeSet::Userinfo:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '`' || c == '{' || c == '}' || c == '/' || c == ':' || c == ';' ||
                   c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
                   c == '|';
    }
    return false;
}

// "%" is in none of the sets, so escapes already present pass through unchanged: "a%20b c" becomes
// "a%20b%20c", and encoding a result again changes nothing.
std::string percent_encode(std::string_view text, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is copied as it stands instead of failing; the
        // size test keeps both look-ahead reads inside the text.
        if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
            is_hex_digit(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// IPv6 text between the brackets to its canonical compressed form.
std::expected<std::string, std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    // Index of the first piece after "::", which is also the mark that "::" was seen, since a
    // second one would be ambiguous.
    std::optional<std::size_t> compress;
    std::size_t i = 0;
    const std::size_t n = input.size();
    // Reading past the end yields '\0', which matches no digit, ":" or ".", so the look-ahead
    // below needs no bounds checks of its own.
    auto at = [&](std::size_t k) -> char { return k < n ? input[k] : '\0'; };

    if (at(i) == ':') {
        if (at(i + 1) != ':') return std::unexpected(kInvalidIpv6);
        i += 2;
        // "::" stands for at least one zero piece, so the piece index moves past it. For "::1"
        // compress becomes 1 and the 1 is stored in address[1] until the pieces are shifted.
        compress = ++piece;
    }
    while (i < n) {
        // Text remains although all eight pieces are filled; this check also keeps the writes to
        // address in range.
        if (piece == 8) return std::unexpected(kInvalidIpv6);
        if (at(i) == ':') {
            if (compress) return std::unexpected(kInvalidIpv6);
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stopping at four digits keeps the value within 16 bits. A fifth digit is then neither
        // ":" nor the end and is refused below.
        while (length < 4 && i < n && is_hex_digit(at(i))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(i)));
            ++i;
            ++length;
        }
        if (at(i) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::unexpected(kInvalidIpv6);
            // The digits just read as hex are really the first decimal number, so the position
            // goes back to read them again.
            i -= length;
            // The IPv4 form fills two pieces, so it can start at piece 6 at the latest.
            if (piece > 6) return std::unexpected(kInvalidIpv6);
            int numbers_seen = 0;
            while (i < n) {
                std::optional<unsigned> part;
                if (numbers_seen > 0) {
                    if (at(i) == '.' && numbers_seen < 4) {
                        ++i;
                    } else {
                        return std::unexpected(kInvalidIpv6);
                    }
                }
                if (!is_digit(at(i))) return std::unexpected(kInvalidIpv6);
                while (is_digit(at(i))) {
                    unsigned digit = static_cast<unsigned>(at(i) - '0');
                    if (!part) {
                        part = digit;
                    } else if (*part == 0) {
                        return std::unexpected(kInvalidIpv6);
                    } else {
                        part = *part * 10 + digit;
                    }
                    if (*part > 255) return std::unexpected(kInvalidIpv6);
                    ++i;
                }
                // Two numbers share one piece, the first in the high byte: 192.168 gives 0xC0 *
                // 0x100 + 0xA8 = 0xC0A8. The piece index therefore advances only after the second
                // and fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::unexpected(kInvalidIpv6);
            break;
        }
        if (at(i) == ':') {
            ++i;
            // A single ":" at the end promises a piece that never comes; "1::" passes because its
            // second ":" is still unread here.
            if (i >= n) return std::unexpected(kInvalidIpv6);
        } else if (i < n) {
            return std::unexpected(kInvalidIpv6);
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces written after "::" to the end of the array, last one first, which
        // leaves the zeros in the gap. For "1::2:3" compress is 2 and piece is 4, so two swaps put
        // 3 into address[7] and 2 into address[6].
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::unexpected(kInvalidIpv6);
    }

    // The longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> best_start;
    // Starting at 1 leaves a lone zero piece written out as "0", and the strict comparison below
    // keeps the first of several equally long runs.
    std::size_t best_length = 1;
    for (std::size_t k = 0; k < 8;) {
        if (address[k] != 0) {
            ++k;
            continue;
        }
        std::size_t start = k;
        while (k < 8 && address[k] == 0) ++k;
        if (k - start > best_length) {
            best_start = start;
            best_length = k - start;
        }
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t k = 0; k < 8; ++k) {
        if (ignore_zero && address[k] == 0) continue;
        ignore_zero = false;
        if (best_start && *best_start == k) {
            // The piece before the run has already added its own ":", so one more completes "::";
            // only a run at the very start has to write both. Pieces 1,0,0,2,0,0,0,3 come out as
            // "[1:0:0:2::3]".
            out += (k == 0) ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string hex;
        std::uint16_t v = address[k];
        // The body runs at least once so that a zero outside the compressed run prints as "0";
        // leading zeros are never written.
        do {
            hex.insert(hex.begin(), kHex[v & 0xF]);
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v != 0);
        out += hex;
        if (k != 7) out += ":";
    }
    out += "]";
    return out;
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    // Only a bare "0x" gets here with nothing left, and it counts as zero.
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (radix == 16 && is_hex_digit(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (radix != 16 && is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        // Checking after each digit keeps value small enough that the next multiplication cannot
        // overflow 64 bits. The exact range check is left to parse_ipv4.
        if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far beyond any valid address
    }
    return value;
}

// Returns at least one part, even for empty text, so callers may use back() at once. Empty parts
// are kept ("a..b" gives "a", "", "b"), and the views point into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// True when the last label of the domain is a number, which makes the host an
// IPv4 address (or an invalid one).
bool ends_in_number(std::string_view domain) {
    auto parts = split(domain, '.');
    // One trailing dot is allowed, so "1.2.3.4." is judged by its "4"; parse_ipv4 drops the same
    // empty part.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        return std::all_of(last.begin() + 2, last.end(), is_hex_digit);
    }
    return false;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(kInvalidIpv4);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::unexpected(kInvalidIpv4);
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::unexpected(kInvalidIpv4);
    }
    // With fewer than four parts the last one fills all remaining bytes, so its limit is 256 to
    // the power of 5 minus the count. "127.1" has two parts: the limit is 256^3, and 1 + (127 <<
    // 24) is written as 127.0.0.1.
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return std::unexpected(kInvalidIpv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

bool is_forbidden_domain_char(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    static constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
    return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

std::expected<std::string, std::string> parse_special_host(std::string_view input) {
    if (input.empty()) return std::unexpected(kEmptyHost);
    if (input.front() == '[') {
        // A lone "[" fails here too, so the substr below has at least two characters to strip.
        if (input.back() != ']') return std::unexpected(kInvalidIpv6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Decoding comes before the checks so that an escape cannot carry in a forbidden character:
    // "a%2Fb" is refused for its "/", while "%41.com" becomes "a.com".
    std::string domain = percent_decode(input);
    for (char& c : domain) {
        auto u = static_cast<unsigned char>(c);
        // Internationalised names would need IDNA processing; none of the
        // relays the client talks to uses one, so they are refused.
        if (u >= 0x80) return std::unexpected(kInternationalDomain);
        if (is_forbidden_domain_char(u)) return std::unexpected(kInvalidDomainChar);
        c = lower(c);
    }
    if (domain.empty()) return std::unexpected(kEmptyHost);
    // Once the last label looks numeric there is no way back to a name: "foo.1" fails as an IPv4
    // address.
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
    std::string s(segment);
    for (char& c : s) c = lower(c);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// The path of a URL with a special scheme, from its first "/" (or "\").
std::string parse_special_path(std::string_view text) {
    std::vector<std::string> segments;
    std::size_t start = 1;
    for (std::size_t i = 1; i <= text.size(); ++i) {
        bool at_end = i == text.size();
        if (!at_end && text[i] != '/' && text[i] != '\\') continue;
        std::string_view segment = text.substr(start, i - start);
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
            // "/a/b/.." becomes "/a/". Above the root ".." removes nothing, so "/../a" is "/a".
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

}  // namespace

// Matches the scheme exactly, so it must already be lower case, as parse_web_url stores it; ftp
// gives 21 and an unknown scheme gives no value.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool WebUrl::is_special() const {
    return is_special_scheme(scheme);
}

// Still empty when no port is stored and the scheme has no default.
std::optional<std::uint16_t> WebUrl::port_or_default() const {
    return port ? port : default_port(scheme);
}

std::string WebUrl::serialize() const {
    std::string out = scheme + ":";
    // Without a host there is no "//" either, so "mailto:a@b" comes back as it was, with
    // everything after the scheme in path.
    if (host) {
        out += "//";
        if (!userinfo.empty()) out += userinfo + "@";
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::expected<WebUrl, std::string> parse_web_url(std::string_view raw) {
    // Every string_view below points into this copy, so it has to live until the function returns;
    // the parts are copied into url as they are encoded.
    const std::string text = preprocess(raw);
    std::string_view rest = text;

    WebUrl url;
    std::size_t colon = rest.find(':');
    // The order of the tests matters: rest[0] is read only once a colon is known to exist past the
    // first character. Text with no usable scheme is reported as a relative URL.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest[0])) {
        return std::unexpected(kRelativeUrl);
    }
    for (std::size_t i = 0; i < colon; ++i) {
        char c = rest[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return std::unexpected(kRelativeUrl);
        }
        url.scheme.push_back(lower(c));
    }
    rest.remove_prefix(colon + 1);

    // Fragment and query are cut off first; what remains is authority and path.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = percent_encode(rest.substr(question + 1), EncodeSet::Query);
        rest = rest.substr(0, question);
    }

    const bool special = is_special_scheme(url.scheme);
    auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };

    if (!special && !(rest.size() >= 2 && rest[0] == '/' && rest[1] == '/')) {
        url.path = percent_encode(rest, EncodeSet::Fragment);
        return url;
    }
    if (special) {
        // Browsers accept any number of slashes (or backslashes) here.
        while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    } else {
        rest.remove_prefix(2);
    }

    std::size_t authority_end = 0;
    while (authority_end < rest.size() && !is_separator(rest[authority_end])) ++authority_end;
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view path = rest.substr(authority_end);

    // The last "@" ends the credentials and earlier ones are encoded: "u@x:p@host" gives userinfo
    // "u%40x:p" and host "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view credentials = authority.substr(0, at);
        auto split_at = credentials.find(':');
        url.userinfo = percent_encode(credentials.substr(0, split_at), EncodeSet::Userinfo);
        if (split_at != std::string_view::npos) {
            url.userinfo +=
                ":" + percent_encode(credentials.substr(split_at + 1), EncodeSet::Userinfo);
        }
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::unexpected(kEmptyHost);
    }

    // The port starts at the first ":" outside brackets.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    // Colons inside an IPv6 address must not start a port: "[::1]:8080" splits into "[::1]" and
    // "8080".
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

    if (special) {
        auto host = parse_special_host(host_text);
        if (!host) return std::unexpected(host.error());
        url.host = *host;
    } else {
        for (char c : host_text) {
            // "%" is let through because this host is not decoded, so its escapes stay as written.
            if (c != '%' && is_forbidden_domain_char(static_cast<unsigned char>(c))) {
                return std::unexpected(kInvalidDomainChar);
            }
        }
        url.host = percent_encode(host_text, EncodeSet::Fragment);
    }

    // A ":" with nothing after it counts as no port.
    if (port_text && !port_text->empty()) {
        std::uint32_t port = 0;
        for (char c : *port_text) {
            if (!is_digit(c)) return std::unexpected(kInvalidPort);
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Tested after each digit, so a long run of digits is refused before the 32-bit value
            // could wrap.
            if (port > 65535) return std::unexpected(kInvalidPort);
        }
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }

    if (special) {
        url.path = path.empty() ? "/" : parse_special_path(path);
    } else {
        url.path = percent_encode(path, EncodeSet::Path);
    }
    return url;
}

}  // namespace korvel
