// The emoji group's pure halves: reading "emoji" tags, the workspace palette
// (the union of every member's set), the emoji document that export writes
// and import reads, and the merge of an import into the own set.
#pragma once

#include <expected>
#include <initializer_list>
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

// An emoji where its texts lie.
struct EmojiView {
    std::string_view shortcode;
    std::string_view url;
};

// The entries of an imported document, as small as they can be held: their
// texts back to back in one string and where each entry starts, a few
// bytes beside its texts instead of two strings and a set node each.
class ImportedEmoji {
  public:
    ImportedEmoji() = default;
    ImportedEmoji(std::initializer_list<EmojiView> entries);

    // `shortcode` at most 255 bytes, as normalised ones are.
    void add(std::string_view shortcode, std::string_view url);
    void clear();
    // Keeps the first entry of each shortcode, in their order.
    void drop_repeated_shortcodes();

    std::size_t size() const { return starts_.size(); }
    EmojiView operator[](std::size_t index) const;
    EmojiView back() const { return (*this)[size() - 1]; }
    std::vector<EmojiEntry> entries() const;

  private:
    std::string texts_;  // per entry: the shortcode's length, it, the URL
    std::vector<std::size_t> starts_;
};

std::string emoji_document(const ImportedEmoji& entries);

// The entries of an emoji document, shortcodes normalised, the first entry
// of each normalised shortcode kept. User errors name the first bad element.
std::expected<ImportedEmoji, CliError> parse_emoji_document(std::string_view text);

// The own set unchanged, then each imported entry whose shortcode the own
// set does not hold (as stored), in imported order.
std::vector<EmojiEntry> merge_into_own(std::vector<EmojiEntry> own, const ImportedEmoji& imported);

}  // namespace korvel::cli::emoji
