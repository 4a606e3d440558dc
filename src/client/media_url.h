// A small URL parser for the web schemes the client talks to (http, https,
// ws, wss), following the WHATWG URL Standard: default ports dropped, hosts
// lower-cased, IPv4 and IPv6 addresses written in their canonical form, "."
// and ".." path segments resolved, reserved characters percent-encoded.
// Other schemes are split into scheme and the rest, without host or port.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

struct WebUrl {
    std::string scheme;                   // lower case, without ":"
    std::string userinfo;                 // "user" or "user:password", empty when absent
    std::optional<std::string> host;      // as serialised: "example.com", "10.0.0.1", "[::1]"
    std::optional<std::uint16_t> port;    // absent when not given or the scheme's default
    std::string path;                     // "/..." for the web schemes; the opaque rest otherwise
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    bool is_special() const;
    // The port, or the scheme's default port when none was written.
    std::optional<std::uint16_t> port_or_default() const;
    // The serialised form: scheme "://" [userinfo "@"] host [":" port] path ["?" query] ["#"
    // fragment].
    std::string serialize() const;
};

// The scheme's default port: 80 for http and ws, 443 for https and wss.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL; fails with the parser's error text ("relative URL
// without a base", "empty host", "invalid port number", ...).
std::expected<WebUrl, std::string> parse_web_url(std::string_view text);

}  // namespace korvel
