/*
 * Checks identifiers and content sizes and turns each refusal into a User error that carries its
 * message. The parse functions return the value in the form later steps use, while the validate
 * functions report only success or failure. No state is kept between calls, and both size checks
 * end in the same overload, so they share one limit and one message.
 */
#include "cli/identifiers.h"

#include <variant>

#include "nostr/hex.h"
#include "nostr/nip19.h"
#include "sdk/checks.h"

namespace korvel::cli {

std::expected<sdk::Uuid, CliError> parse_uuid(std::string_view text) {
    auto parsed = sdk::Uuid::parse(text);
    if (!parsed) return std::unexpected(CliError::user("invalid UUID: " + parsed.error()));
    return *parsed;
}

std::expected<void, CliError> validate_uuid(std::string_view text) {
    if (!sdk::Uuid::parse(text))
        return std::unexpected(CliError::user("invalid UUID: " + std::string(text)));
    return {};
}

std::expected<std::string, CliError> parse_event_id(std::string_view text) {
    // This test sees the whole text, so 64 hex digits behind "nostr:" are not taken as hex.
    if (nostr::is_hex64(text)) return sdk::lower_ascii(text);
    std::string_view bech = text;
    if (bech.starts_with("nostr:")) bech.remove_prefix(6);
    if (auto decoded = nostr::decode_nip19(bech)) {
        // Other NIP-19 forms, such as npub, may decode but hold no Note, and fall through to the
        // error below.
        if (const auto* note = std::get_if<nostr::Note>(&*decoded)) return nostr::to_hex(note->id);
    }
    return std::unexpected(CliError::user("invalid event ID: Invalid event ID"));
}

std::expected<void, CliError> validate_hex64(std::string_view text) {
    if (!nostr::is_hex64(text)) {
        return std::unexpected(
            CliError::user("must be a 64-character hex string: " + std::string(text)));
    }
    return {};
}

std::expected<void, CliError> validate_repo_id(std::string_view text) {
    if (text.empty() || text.size() > 64) {
        return std::unexpected(CliError::user("repo ID must be 1-64 characters (got " +
                                              std::to_string(text.size()) + ")"));
    }
    if (text.front() == '.')
        return std::unexpected(CliError::user("repo ID must not start with '.'"));
    // "a.b" passes, "a..b" does not.
    if (text.find("..") != std::string_view::npos)
        return std::unexpected(CliError::user("repo ID must not contain '..'"));
    // Explicit ranges keep the locale out of it, and refuse each byte of a non-ASCII character.
    for (char c : text) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
        if (!allowed) {
            return std::unexpected(CliError::user(
                "repo ID contains invalid characters (allowed: a-z A-Z 0-9 . _ -): " +
                std::string(text)));
        }
    }
    return {};
}

std::expected<void, CliError> validate_content_size(std::string_view text) {
    // Only the length matters to the check, so the text member is left empty and nothing is
    // copied.
    return validate_content_size(InputText{std::string(), text.size()});
}

std::expected<void, CliError> validate_content_size(const InputText& input) {
    // Exactly 65536 bytes pass and 65537 fail. The message uses length_text() because an input
    // read with a bound may have no exact length to show.
    if (input.length > MAX_CONTENT_BYTES) {
        return std::unexpected(CliError::user("content exceeds maximum size (" +
                                              input.length_text() + " > " +
                                              std::to_string(MAX_CONTENT_BYTES) + " bytes)"));
    }
    return {};
}

}  // namespace korvel::cli
