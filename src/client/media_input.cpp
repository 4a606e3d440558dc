/*
 * Turns what a user typed for a media command into one download URL on the relay's own origin, or
 * an error that says what is wrong. The input is trimmed of Unicode whitespace, then takes one of
 * two paths: a bare hash is appended to the relay's base URL, while a full URL is parsed and its
 * origin compared with the relay's. Both paths put the last segment through the same strict check,
 * and the expected hash is later read from the URL that results.
 */
#include "client/media_input.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/url.h"
#include "nostr/hex.h"

namespace korvel {

namespace {

// Decodes the UTF-8 sequence at the start of text; nullopt when malformed.
std::optional<std::pair<char32_t, std::size_t>> decode_first(std::string_view text) {
    // Where char is signed, a byte from 0x80 up would be negative, and the shifts and comparisons
    // below would go wrong.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty()) return std::nullopt;
    unsigned char lead = byte(0);
    // The top bits of the lead byte give the length. A continuation byte such as 0x80 fits no
    // pattern, gets 0 and is refused.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || text.size() < length) return std::nullopt;
    // Keeps the lead byte's payload bits; each further byte adds six. E2 80 89 starts as 0x2,
    // becomes 0x80, then 0x2009, a thin space.
    char32_t cp = length == 1   ? lead
                  : length == 2 ? (lead & 0x1F)
                  : length == 3 ? (lead & 0x0F)
                                : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    return std::pair{cp, length};
}

// The characters with the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
    // Empty text decodes to nothing, so input made only of spaces ends the loop too.
    while (auto first = decode_first(text)) {
        if (!is_unicode_space(first->first)) break;
        text.remove_prefix(first->second);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last character.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto last = decode_first(text.substr(start));
        // The character must fill the whole tail. For the bytes 20 80 the step back lands on the
        // space, but its length of 1 is not 2, so the stray byte stops the trimming.
        if (!last || last->second != text.size() - start || !is_unicode_space(last->first)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// An empty extension fails, which refuses a hash with a bare dot behind it, and so do capitals
// such as "JPG".
bool is_extension(std::string_view text) {
    return !text.empty() && text.size() <= 8 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool is_lower_hex_sha256(std::string_view text) {
    return nostr::is_lower_hex(text, 64);
}

bool is_safe_media_path_segment(std::string_view segment) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is stored as well. Empty text thus gives
    // one empty piece, which fails the hash test.
    for (std::size_t i = 0; i <= segment.size(); ++i) {
        if (i == segment.size() || segment[i] == '.') {
            pieces.push_back(segment.substr(start, i - start));
            start = i + 1;
        }
    }
    // The pieces allow only lower-case letters and digits, so no slash, "..", "?" or percent
    // escape can get into a path through here.
    switch (pieces.size()) {
        case 1:
            return is_lower_hex_sha256(pieces[0]);
        case 2:
            return is_lower_hex_sha256(pieces[0]) && is_extension(pieces[1]);
        case 3:
            return is_lower_hex_sha256(pieces[0]) && pieces[1] == "thumb" && pieces[2] == "jpg";
        default:
            return false;
    }
}

std::expected<std::string, CliError> media_url_from_input(std::string_view base_url,
                                                          std::string_view input) {
    const std::string_view text = trim_unicode_space(input);

    if (!starts_with(text, "http://") && !starts_with(text, "https://")) {
        if (text.find("://") != std::string_view::npos) {
            return std::unexpected(CliError::user("media URL must use http:// or https://"));
        }
        std::string_view segment = text;
        while (starts_with(segment, "/media/")) segment.remove_prefix(7);
        if (segment.empty()) {
            return std::unexpected(CliError::user("media input must be a URL or sha256[.ext]"));
        }
        if (!is_safe_media_path_segment(segment)) {
            return std::unexpected(
                CliError::user("media input must be sha256, sha256.ext, or sha256.thumb.jpg"));
        }
        // Trailing slashes go, since the joined path brings its own. The origin needs no
        // comparison here, as it is the relay's by construction.
        std::string_view base = base_url;
        while (!base.empty() && base.back() == '/') base.remove_suffix(1);
        return std::string(base) + "/media/" + std::string(segment);
    }

    // Both URLs are compared host for host, so a domain that would need the
    // IDNA mapping table is refused rather than approximated.
    auto url = core::parse_url(text, core::NonAsciiHosts::Refuse);
    if (!url) return std::unexpected(CliError::user("invalid media URL: " + url.error()));
    // The prefix is 7 characters long, which makes the substr(7) below valid; a path of just
    // "/media/" leaves an empty segment and is refused there.
    if (url->path.size() < 7 || !starts_with(url->path, "/media/")) {
        return std::unexpected(CliError::user("media URL must point at a /media/ path"));
    }
    if (!is_safe_media_path_segment(std::string_view(url->path).substr(7))) {
        return std::unexpected(
            CliError::user("media path must be sha256, sha256.ext, or sha256.thumb.jpg"));
    }

    auto base = core::parse_url(base_url, core::NonAsciiHosts::Refuse);
    if (!base) return std::unexpected(CliError::user("invalid relay URL: " + base.error()));
    // Ports are compared with defaults filled in, so an https URL without a port matches a relay
    // given with 443. The same host under http and https counts as two origins.
    if (url->scheme != base->scheme || url->host != base->host ||
        url->port_or_default() != base->port_or_default()) {
        return std::unexpected(CliError::user("refusing to sign media GET for a non-relay origin"));
    }
    // Returned as typed apart from the outer whitespace, not rebuilt from the parsed parts.
    return std::string(text);
}

std::optional<std::string> media_url_blob_hash(std::string_view url) {
    auto parsed = core::parse_url(url, core::NonAsciiHosts::Refuse);
    if (!parsed || !starts_with(parsed->path, "/media/")) return std::nullopt;
    const std::string_view segment = std::string_view(parsed->path).substr(7);
    if (!is_safe_media_path_segment(segment) || segment.ends_with(".thumb.jpg")) {
        return std::nullopt;
    }
    // The segment check has proved that the first 64 characters are the hash, with or without an
    // extension after them.
    return std::string(segment.substr(0, 64));
}

}  // namespace korvel
