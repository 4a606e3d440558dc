// The part of WHATWG URL parsing the relay rules need: scheme, host and port
// of an absolute URL, with the host in its serialised form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::core {

struct UrlAuthority {
    std::string scheme;  // lower case
    // The serialised host: a lower-case domain (non-ASCII labels in punycode),
    // dotted-decimal IPv4, or compressed IPv6 in brackets. Empty when the URL
    // has no host (e.g. "mailto:x", "file:///tmp").
    std::string host;
    // Present only when written and not the scheme's default port.
    std::optional<std::uint16_t> port;
};

// nullopt when the text is not an absolute URL, or its host or port is invalid.
// Domains are mapped by lower-casing ASCII letters and punycoding non-ASCII
// labels; the full IDNA mapping table is not applied.
std::optional<UrlAuthority> parse_url_authority(std::string_view text);

}  // namespace korvel::core
