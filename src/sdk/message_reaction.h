// Reactions to any event (an ordinary emoji or a custom emoji image), the
// deletion of one's own reaction, and the custom emoji checks shared with
// the emoji set.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nostr/hash.h"
#include "sdk/checks.h"

namespace korvel::sdk {

// Maximum bytes of a custom emoji shortcode and of its image URL.
inline constexpr std::size_t kMaxEmojiShortcodeBytes = 64;
inline constexpr std::size_t kMaxEmojiUrlBytes = 2048;

// Trims Unicode white space, then every leading and trailing ":"; the rest
// must be 1-64 bytes of ASCII letters, digits, "-" and "_". Returns it with
// letters lower-cased. Failures are InvalidInput.
std::expected<std::string, SdkError> normalize_custom_emoji_shortcode(std::string_view shortcode);
// Non-empty, at most 2,048 bytes, starting with "http://" or "https://"
// (lower case). Failures are InvalidInput.
std::expected<void, SdkError> check_custom_emoji_url(std::string_view url);

// Kind 7, content the emoji unchanged, ["e", target]. EmojiTooLong for more
// than 64 characters; an empty emoji is accepted.
BuildResult build_reaction(const nostr::Bytes32& target, std::string_view emoji);
// Kind 7, content ":shortcode:", ["e", target], ["emoji", shortcode, url].
BuildResult build_custom_emoji_reaction(const nostr::Bytes32& target, std::string_view shortcode,
                                        std::string_view image_url);
// Kind 5, ["e", reaction id].
BuildResult build_remove_reaction(const nostr::Bytes32& reaction_id);

}  // namespace korvel::sdk
