#include "client/url.h"

namespace korvel {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

bool ends_authority(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '"';
}

}  // namespace

std::string normalize_relay_url(std::string_view url) {
    std::string text = replace_all(std::string(url), "wss://", "https://");
    text = replace_all(std::move(text), "ws://", "http://");
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string to_ws_url(std::string_view base_url) {
    std::string text = replace_all(std::string(base_url), "https://", "wss://");
    return replace_all(std::move(text), "http://", "ws://");
}

std::string redact_url_credentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t scheme_end = text.find("://", pos);
        if (scheme_end == std::string_view::npos) break;
        std::size_t authority = scheme_end + 3;
        out.append(text.substr(pos, authority - pos));
        // The userinfo ends at the last "@" before the authority ends.
        std::size_t end = authority;
        while (end < text.size() && !ends_authority(text[end])) ++end;
        std::size_t at = text.substr(authority, end - authority).rfind('@');
        pos = at == std::string_view::npos ? authority : authority + at + 1;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace korvel
