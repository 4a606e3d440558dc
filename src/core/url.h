// The program's one URL parser, after the WHATWG URL Standard: scheme lower
// case, hosts in their serialised form (lower-case domain, dotted-decimal
// IPv4, compressed IPv6 in brackets), default ports dropped, "." and ".."
// path segments resolved and reserved characters percent-encoded. It serves
// the relay authority rules, media URLs and WebSocket URLs alike.
// It is our own rather than libcurl's CURLU, which keeps :443/:80 on wss/ws
// URLs, refuses "https:relay", backslashes and surrounding spaces that WHATWG
// parsing accepts, takes 256.0.0.1 as a host name and gives no punycode for
// non-ASCII hosts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::core {

struct Url {
    std::string scheme;                 // lower case, without ":"
    std::string userinfo;               // "user" or "user:password", empty when absent
    std::optional<std::string> host;    // absent for "mailto:x"; empty for "file:///tmp"
    std::optional<std::uint16_t> port;  // absent when not written or the scheme's default
    std::string path;                   // "/..." for the special schemes; the opaque rest otherwise
    std::optional<std::string> query;   // without "?"
    std::optional<std::string> fragment;  // without "#"

    // http, https, ws, wss, ftp and file.
    bool is_special() const;
    // The port, or the scheme's default port when none was written.
    std::optional<std::uint16_t> port_or_default() const;
    // scheme ":" ["//" [userinfo "@"] host [":" port]] path ["?" query] ["#" fragment]
    std::string serialize() const;
};

// 80 for http and ws, 443 for https and wss, 21 for ftp.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// What a domain with characters beyond ASCII becomes. The full IDNA mapping
// table is not applied: only ASCII letters are lower-cased before labels are
// punycoded, so a caller that connects to or compares hosts may rather refuse
// such names ("invalid international domain name").
enum class NonAsciiHosts { Punycode, Refuse };

// Parses an absolute URL; fails with the parser's error text: "relative URL
// without a base", "empty host", "invalid port number", "invalid IPv4
// address", "invalid IPv6 address", "invalid domain character" or "invalid
// international domain name".
std::expected<Url, std::string> parse_url(std::string_view text,
                                          NonAsciiHosts non_ascii = NonAsciiHosts::Punycode);

}  // namespace korvel::core
