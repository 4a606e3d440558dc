// The emoji group's pure halves: reading "emoji" tags, the workspace palette
// (the union of every member's set), the emoji document that export writes
// and import reads, and the merge of an import into the own set.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "sdk/profile.h"

namespace korvel::cli::emoji {

// One emoji as this group reads and writes it, texts kept as found.
using EmojiEntry = sdk::CustomEmoji;

// Every ["emoji", shortcode, url, ...] tag of the event with string
// shortcode and URL, in tag order; nothing is checked or normalised.
std::vector<EmojiEntry> emoji_tags_of(const nlohmann::json& event);

// Each shortcode (compared byte for byte) with the URL of the newest event
// that lists it, equal times going to the smaller URL; sorted by shortcode.
// The result does not depend on the order of the events.
std::vector<EmojiEntry> union_custom_emoji(const std::vector<nlohmann::json>& events);

// {"emojis":[{"shortcode":…,"url":…},…]} as one compact line, in list order.
std::string emoji_document(std::span<const EmojiEntry> entries);

// The own set as export shows it: sorted by shortcode, then URL (stable).
std::vector<EmojiEntry> sorted_by_shortcode(std::vector<EmojiEntry> entries);

// The entries of an emoji document, shortcodes normalised, the first entry
// of each normalised shortcode kept. User errors name the first bad element.
std::expected<std::vector<EmojiEntry>, CliError> parse_emoji_document(std::string_view text);

// The own set unchanged, then each imported entry whose shortcode the own
// set does not hold (as stored), in imported order.
std::vector<EmojiEntry> merge_into_own(std::vector<EmojiEntry> own,
                                       const std::vector<EmojiEntry>& imported);

}  // namespace korvel::cli::emoji
