/*
 * Reduces a relay's URL or host text to one comparable spelling, so texts that differ only in
 * ASCII case, a :443 or :80 suffix or one final dot give equal strings.
 */
#include "core/relay_host.h"

#include "core/url.h"
#include "sdk/checks_unicode.h"

namespace korvel::core {

std::string normalize_host(std::string_view host) {
    std::string out(sdk::unicode::trim(host));
    if (out.empty()) return out;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (out.ends_with(":443")) {
        out.resize(out.size() - 4);
    } else if (out.ends_with(":80")) {
        out.resize(out.size() - 3);
    }
    // The port goes first so that a dot before it becomes the last character: "Host.:443" ends as
    // "host".
    if (out.ends_with('.')) out.pop_back();
    return out;
}

std::string relay_url_authority(std::string_view url) {
    const auto parsed = parse_url(url);
    if (!parsed || !parsed->host || parsed->host->empty()) return {};
    std::string authority = *parsed->host;
    if (parsed->port) authority.append(":").append(std::to_string(*parsed->port));
    return normalize_host(authority);
}

}  // namespace korvel::core
