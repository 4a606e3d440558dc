// Builders of the events about a person: profile metadata, text notes, the
// contact list, presence, the status line and the custom emoji set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nostr/hash.h"
#include "sdk/checks.h"
#include "sdk/kinds.h"

namespace korvel::sdk {

// The d value of every user's own custom emoji set.
inline constexpr std::string_view kCustomEmojiSetD = "korvel:custom-emoji";

inline constexpr std::size_t kMaxContacts = 10000;
inline constexpr std::size_t kMaxContactRelayUrlBytes = 2048;
inline constexpr std::size_t kMaxContactPetnameBytes = 256;

struct Contact {
    std::string pubkey;
    std::optional<std::string> relay_url;
    std::optional<std::string> petname;
};

struct CustomEmoji {
    std::string shortcode;
    std::string url;
};

// An emoji where its texts lie.
struct CustomEmojiView {
    std::string_view shortcode;
    std::string_view url;
};

// Kind 0, no tags; content the compact JSON object of the given fields
// (keys about, display_name, name, nip05, picture; "{}" with none).
UnsignedEvent build_profile(std::optional<std::string_view> display_name,
                            std::optional<std::string_view> name,
                            std::optional<std::string_view> picture,
                            std::optional<std::string_view> about,
                            std::optional<std::string_view> nip05);

// Kind 1; ["e", id, "", "reply"] when replying.
BuildResult build_note(std::string_view content, const std::optional<nostr::Bytes32>& reply_to);

// Kind 3; one ["p", key, relay or "", petname or ""] per distinct key.
BuildResult build_contact_list(std::span<const Contact> contacts);

// Kind 20001; the status must be "online", "away" or "offline".
BuildResult build_presence_update(std::string_view status);

// Kind 30315: content the trimmed status; ["d", "general"], then
// ["emoji", trimmed emoji] when that is not empty.
BuildResult build_user_status(std::string_view status, std::optional<std::string_view> emoji);

// Kind 30030: ["d", "korvel:custom-emoji"], then ["emoji", shortcode, url]
// per emoji; shortcodes normalised, duplicates refused; the first entry
// that fails, in order, is the error. The emoji tags are the event's tag
// text: a set of a few hundred thousand emoji is held once.
BuildResult build_custom_emoji_set(std::span<const CustomEmoji> emoji);
// The same for `count` emoji, the i-th given by `emoji(i)` (where the
// caller holds them).
BuildResult build_custom_emoji_set(std::size_t count,
                                   const std::function<CustomEmojiView(std::size_t)>& emoji);

}  // namespace korvel::sdk
