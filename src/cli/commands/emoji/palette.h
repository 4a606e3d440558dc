// The emoji group's pure halves: reading "emoji" tags, the workspace palette
// (the union of every member's set), the emoji document that export writes
// and import reads, and the merge of an import into the own set.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "nostr/event.h"
#include "nostr/json_walk.h"
#include "sdk/profile.h"

namespace korvel::cli::emoji {

// One emoji as this group reads and writes it, texts kept as found.
using EmojiEntry = sdk::CustomEmoji;

// The workspace palette, gathered a set at a time: each shortcode
// (compared byte for byte) with the URL of the newest set that lists it,
// equal times going to the smaller URL; sorted by shortcode. The result
// does not depend on the order of the sets. What a set offers is kept as
// its two texts, back to back in large blocks, so the palette takes about
// what its tags took in the answer, not a tree or a string each.
class PaletteUnion {
  public:
    // The ["emoji", shortcode, url, ...] tags of one set with string
    // shortcode and URL, at its created_at when that is an integer that
    // fits a signed 64-bit number, else 0.
    void add_set(nostr::JsonValue event);

    // Each shortcode with its URL, in order.
    void each(const std::function<void(std::string_view shortcode, std::string_view url)>& entry);
    // The palette as an emoji document, handed to `write` in pieces of
    // about 64 KiB as it is made: a palette of many members' sets is never
    // held a second time as its text.
    void write_document(const std::function<void(std::string_view)>& write);

  private:
    struct Offer {
        std::string_view shortcode;
        std::string_view url;
        std::int64_t time = 0;
    };
    void offer(std::string_view shortcode, std::string_view url, std::int64_t time);
    std::string_view keep(std::string_view text);

    std::deque<Offer> offers_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t room_ = 0;
};

// {"emojis":[{"shortcode":…,"url":…},…]} as one compact line, in list order.
std::string emoji_document(std::span<const EmojiEntry> entries);
std::string emoji_document(const std::vector<EmojiEntry>& entries);

// The own set as export shows it: sorted by shortcode, then URL (stable).
std::vector<EmojiEntry> sorted_by_shortcode(std::vector<EmojiEntry> entries);

// An emoji where its texts lie.
using EmojiView = sdk::CustomEmojiView;

// A list of emoji (an imported document, the own set read back), as small
// as it can be held: their texts back to back in one string and where each
// entry starts, a few bytes beside its texts instead of two strings and a
// set node each.
class ImportedEmoji {
  public:
    ImportedEmoji() = default;
    ImportedEmoji(std::initializer_list<EmojiView> entries);
    ImportedEmoji(const std::vector<EmojiEntry>& entries);

    void add(std::string_view shortcode, std::string_view url);
    void clear();
    // Keeps the first entry of each shortcode, in their order.
    void drop_repeated_shortcodes();
    // Drops the entries whose shortcode `held` (sorted) holds, in place;
    // how many were.
    std::size_t drop_shortcodes_in(std::span<const std::string_view> held);

    std::size_t size() const { return starts_.size(); }
    EmojiView operator[](std::size_t index) const;
    EmojiView back() const { return (*this)[size() - 1]; }

  private:
    // Moves the entries kept down over the dropped ones.
    void compact(const std::vector<bool>& dropped);

    std::string texts_;  // per entry: the shortcode's length (7 bits a byte), it, the URL
    std::vector<std::size_t> starts_;
};

std::string emoji_document(const ImportedEmoji& entries);
// The same sorted as sorted_by_shortcode sorts, handed to `write` in
// pieces of about 64 KiB as it is made.
void write_sorted_document(const ImportedEmoji& entries,
                           const std::function<void(std::string_view)>& write);

// Every ["emoji", shortcode, url, ...] tag of a signed event (its tags, then
// its tag text), in tag order.
ImportedEmoji emoji_tags_of(const nostr::Event& event);

// A set as it is published: the entries kept of the own set, then those
// an import adds, each held where it was read.
class OwnSet {
  public:
    OwnSet() = default;
    OwnSet(ImportedEmoji kept, ImportedEmoji added)
        : kept_(std::move(kept)), added_(std::move(added)) {}

    std::size_t size() const { return kept_.size() + added_.size(); }
    EmojiView operator[](std::size_t index) const {
        if (index < kept_.size()) return kept_[index];
        return added_[index - kept_.size()];
    }

  private:
    ImportedEmoji kept_;
    ImportedEmoji added_;
};

std::string emoji_document(const OwnSet& entries);

// The entries of an emoji document, shortcodes normalised, the first entry
// of each normalised shortcode kept. User errors name the first bad element.
std::expected<ImportedEmoji, CliError> parse_emoji_document(std::string_view text);

// The own set unchanged, then each imported entry whose shortcode the own
// set does not hold (as stored), in imported order.
OwnSet merge_into_own(ImportedEmoji own, ImportedEmoji imported);

}  // namespace korvel::cli::emoji
