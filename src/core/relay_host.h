// The normalised authority (host and optional port) of a relay, which scopes
// media authorizations to the relay they are meant for.
#pragma once

#include <string>
#include <string_view>

namespace korvel::core {

// Trims Unicode white space, lower-cases ASCII letters, drops one trailing
// ":443" or else ":80", then one trailing ".". May return the empty text.
std::string normalize_host(std::string_view host);

// The host of an absolute URL, with ":port" when a non-default port is
// written, through normalize_host. Empty when the text does not parse as a
// URL or has no host.
std::string relay_url_authority(std::string_view url);

}  // namespace korvel::core
