/*
 * Builds reaction events for ordinary and custom emoji, and the deletion event that takes a
 * reaction back. A custom emoji first passes the shortcode and URL checks, which can also be
 * called on their own; an ordinary one is only limited in length. Each builder returns either an
 * unsigned event or the first error found.
 */
#include "sdk/message_reaction.h"

#include "sdk/checks_unicode.h"
#include "sdk/kinds.h"

namespace korvel::sdk {
namespace {

bool is_shortcode_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

std::expected<std::string, SdkError> normalize_custom_emoji_shortcode(std::string_view shortcode) {
    // White space is trimmed once, before the colons, so " :wave: " is accepted, while ": wave :"
    // keeps its inner spaces and fails the character check below. Input made only of colons ends
    // up empty and is refused.
    std::string_view text = unicode::trim(shortcode);
    while (text.starts_with(':')) text.remove_prefix(1);
    while (text.ends_with(':')) text.remove_suffix(1);
    if (text.empty())
        return std::unexpected(SdkError::invalid_input("emoji shortcode must not be empty"));
    // Measured after stripping, so a 64-letter shortcode still passes when wrapped in colons.
    if (text.size() > kMaxEmojiShortcodeBytes) {
        return std::unexpected(SdkError::invalid_input(
            "emoji shortcode exceeds " + std::to_string(kMaxEmojiShortcodeBytes) + " bytes (got " +
            std::to_string(text.size()) + ")"));
    }
    std::string out;
    for (char c : text) {
        if (!is_shortcode_char(c)) {
            return std::unexpected(
                SdkError::invalid_input("emoji shortcode may only contain ASCII letters, digits, "
                                        "hyphens, and underscores"));
        }
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// Looks only at length and at the scheme in lower case; the rest of the URL is not parsed.
std::expected<void, SdkError> check_custom_emoji_url(std::string_view url) {
    if (url.empty())
        return std::unexpected(SdkError::invalid_input("emoji image URL must not be empty"));
    if (url.size() > kMaxEmojiUrlBytes) {
        return std::unexpected(SdkError::invalid_input("emoji image URL exceeds 2048 bytes (got " +
                                                       std::to_string(url.size()) + ")"));
    }
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
        return std::unexpected(
            SdkError::invalid_input("emoji image URL must start with http:// or https://"));
    }
    return {};
}

BuildResult build_reaction(const nostr::Bytes32& target, std::string_view emoji) {
    // The limit counts characters, not bytes, because a single emoji takes several bytes in UTF-8.
    if (unicode::char_count(emoji) > kMaxEmojiChars) {
        return std::unexpected(SdkError::emoji_too_long());
    }
    return make_event(kKindReaction, std::string(emoji), {{"e", event_id_hex(target)}});
}

BuildResult build_custom_emoji_reaction(const nostr::Bytes32& target, std::string_view shortcode,
                                        std::string_view image_url) {
    // Content and tag both use the normalized form, so they agree however the shortcode was typed:
    // ":Wave:" gives the content ":wave:" and the tag name "wave". NIP-30 clients find the image
    // by that match. A bad shortcode is reported before a bad URL.
    auto normalized = normalize_custom_emoji_shortcode(shortcode);
    if (!normalized) return std::unexpected(normalized.error());
    if (auto url = check_custom_emoji_url(image_url); !url) return std::unexpected(url.error());
    return make_event(
        kKindReaction, ":" + *normalized + ":",
        {{"e", event_id_hex(target)}, {"emoji", *normalized, std::string(image_url)}});
}

// Takes the id of the reaction event itself, not of the event that was reacted to.
BuildResult build_remove_reaction(const nostr::Bytes32& reaction_id) {
    return make_event(kKindDeletion, "", {{"e", event_id_hex(reaction_id)}});
}

}  // namespace korvel::sdk
