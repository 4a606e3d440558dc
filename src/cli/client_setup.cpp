/*
 * Builds the client from the raw key and auth tag texts. setup_client parses the key first, since
 * the tag is verified against its public key, then has normalize_auth_tag_input tidy the tag text,
 * parses and verifies the result, and passes the key, the tag and the tag's compact JSON to
 * KorvelClient::create. The first step that fails ends the setup with a CliError. The trimming
 * helpers work on views into the caller's text and copy nothing.
 */
#include "cli/client_setup.h"

#include <nlohmann/json.hpp>

#include "nostr/json.h"
#include "sdk/auth_tag.h"

namespace korvel::cli {

namespace {

// Unicode White_Space at the start of the text: its byte length, or 0.
std::size_t leading_space(std::string_view text) {
    static constexpr std::string_view kMultiByte[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    if (text.empty()) return 0;
    char c = text.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto space : kMultiByte) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::size_t trailing_space(std::string_view text) {
    // A suffix counts when the space found at its start fills it completely. For "x\ta" the
    // two-byte tail starts with a tab, but 1 is not 2, so the "a" stays. Three bytes is the
    // longest entry in kMultiByte.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        std::string_view tail = text.substr(text.size() - length);
        if (leading_space(tail) == length) return length;
    }
    return 0;
}

std::string_view trim_unicode(std::string_view text) {
    while (std::size_t n = leading_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

bool is_json(std::string_view text) {
    return nlohmann::json::accept(text.begin(), text.end());
}

// The parser's reason, with the entered key blanked out should it appear.
std::string without_secret(std::string message, std::string_view secret) {
    if (secret.empty()) return message;
    for (std::size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at)) {
        message.replace(at, secret.size(), "<redacted>");
    }
    return message;
}

}  // namespace

std::string normalize_auth_tag_input(std::string_view text) {
    std::string_view trimmed = trim_unicode(text);
    // JSON is tested first, so [1, 2, 3, 4] is left as numbers and not turned into strings.
    if (is_json(trimmed)) return std::string(trimmed);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
        std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
        nlohmann::json pieces = nlohmann::json::array();
        bool usable = true;
        for (std::size_t start = 0;;) {
            std::size_t comma = inner.find(',', start);
            // On the last piece comma is npos, and the huge count that results is cut by substr to
            // the rest of the text. Empty pieces are kept: "[a, b, , d]" gives ["a","b","","d"].
            std::string_view piece = trim_unicode(inner.substr(start, comma - start));
            // A quote suggests broken JSON rather than bare words, so the text is then returned
            // trimmed but otherwise as typed.
            if (piece.find('"') != std::string_view::npos) usable = false;
            pieces.push_back(std::string(piece));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        if (usable && pieces.size() == 4) return nostr::json_compact(pieces);
    }
    return std::string(trimmed);
}

std::expected<KorvelClient, CliError> setup_client(const std::string& relay_url,
                                                   const std::optional<std::string>& private_key,
                                                   const std::optional<std::string>& auth_tag) {
    if (!private_key) {
        return std::unexpected(
            CliError::auth("KORVEL_PRIVATE_KEY is required (use --private-key or set env var)"));
    }
    auto keys = nostr::Keys::parse(*private_key);
    if (!keys) {
        return std::unexpected(CliError::key("invalid KORVEL_PRIVATE_KEY: " +
                                             without_secret(keys.error().message, *private_key)));
    }

    std::optional<nostr::Tag> tag;
    std::optional<std::string> tag_json;
    if (auth_tag && !auth_tag->empty()) {
        std::string normalized = normalize_auth_tag_input(*auth_tag);
        auto parsed = sdk::nip_oa::parse_auth_tag(normalized);
        if (!parsed) {
            return std::unexpected(
                CliError::auth("KORVEL_AUTH_TAG is malformed: " + parsed.error().text()));
        }
        if (auto owner = sdk::nip_oa::verify_auth_tag(normalized, keys->public_key()); !owner) {
            return std::unexpected(
                CliError::auth("KORVEL_AUTH_TAG verification failed for pubkey " +
                               keys->public_key_hex() + ": " + owner.error().text()));
        }
        // Written from the parsed tag, so the stored text does not depend on how the input was
        // spaced. It has to come before the next line moves the tag out of parsed.
        tag_json = nostr::json_compact(nlohmann::json(*parsed));
        tag = std::move(*parsed);
    }
    return KorvelClient::create(relay_url, std::move(*keys), std::move(tag), std::move(tag_json));
}

}  // namespace korvel::cli
