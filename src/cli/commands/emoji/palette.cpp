/*
 * Holds emoji entries in compact form and converts them to and from the {"emojis":[...]} document.
 * PaletteUnion collects the entries of many sets as offers and, once all are in, sorts them and
 * hands out one winner for each shortcode. ImportedEmoji packs a single set into one string plus a
 * list of start offsets, keeping the order in which entries were added. Both hand out views into
 * their own storage, so a view must not outlive its owner, and one from ImportedEmoji also ends
 * when entries are added or dropped.
 */
#include "cli/commands/emoji/palette.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "client/answer.h"
#include "sdk/message_reaction.h"

namespace korvel::cli::emoji {

namespace {

void append_entry(std::string& document, std::string_view shortcode, std::string_view url) {
    // Both texts came decoded from JSON (valid UTF-8): NIP-01's escaping is
    // the JSON writer's for them.
    document += "{\"shortcode\":";
    nostr::append_json_string(document, shortcode);
    document += ",\"url\":";
    nostr::append_json_string(document, url);
    document += '}';
}

CliError user(std::string text) {
    return CliError::user(std::move(text));
}

}  // namespace

// Copies the text into the current block and returns a view of the copy. Blocks are not resized,
// and growing blocks_ moves only the pointers, so earlier views stay valid. What is left of a
// block is given up when a text does not fit: one of 70,000 bytes gets a block of exactly that
// size, and the next non-empty text starts another.
std::string_view PaletteUnion::keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > room_) {
        // Blocks of 64 KiB, or one of its own for a longer text.
        const std::size_t size = std::max<std::size_t>(text.size(), std::size_t{64} << 10);
        blocks_.push_back(std::make_unique<char[]>(size));
        free_ = blocks_.back().get();
        room_ = size;
    }
    char* start = free_;
    std::copy(text.begin(), text.end(), start);
    free_ += text.size();
    room_ -= text.size();
    return {start, text.size()};
}

void PaletteUnion::offer(std::string_view shortcode, std::string_view url, std::int64_t time) {
    offers_.push_back({keep(shortcode), keep(url), time});
}

void PaletteUnion::add_set(nostr::JsonValue event) {
    const EventFields fields = read_event_fields(event);
    // A set without a usable created_at counts as time 0 and so loses to a set with a positive
    // time.
    const std::int64_t time = fields.created_at.as_signed().value_or(0);
    // Decoding buffers reused from tag to tag, one for each text so that the URL cannot overwrite
    // the shortcode. This is why offer has to copy what it is given.
    std::string shortcode;
    std::string url;
    each_tag(fields.tags, [&](const EventTag& tag) {
        if (tag.size >= 3 && tag.named("emoji") && tag.has_string(1) && tag.has_string(2))
            offer(tag.text(1, shortcode), tag.text(2, url), time);
    });
}

// Sorts the offers in place and calls entry once for each shortcode, in ascending byte order. For
// one shortcode, offers of u2 at time 5, u1 at time 5 and u0 at time 3 sort to u1, u2, u0, and u1
// is passed on.
void PaletteUnion::each(
    const std::function<void(std::string_view shortcode, std::string_view url)>& entry) {
    // Newer wins; at equal times the smaller URL, so that any order of the
    // relay's answer gives the same palette.
    std::sort(offers_.begin(), offers_.end(), [](const Offer& a, const Offer& b) {
        if (a.shortcode != b.shortcode) return a.shortcode < b.shortcode;
        if (a.time != b.time) return a.time > b.time;
        return a.url < b.url;
    });
    for (std::size_t i = 0; i < offers_.size(); ++i) {
        // Offers of one shortcode are neighbours after the sort, with the winner first, so a look
        // at the previous offer is enough.
        if (i == 0 || offers_[i].shortcode != offers_[i - 1].shortcode)
            entry(offers_[i].shortcode, offers_[i].url);
    }
}

void PaletteUnion::write_document(const std::function<void(std::string_view)>& write) {
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    std::string piece = R"({"emojis":[)";
    // A flag is needed because piece says nothing about earlier entries: it is emptied after a
    // hand-over, yet the next entry still needs its comma.
    bool first = true;
    each([&](std::string_view shortcode, std::string_view url) {
        if (!first) piece += ',';
        first = false;
        append_entry(piece, shortcode, url);
        // Tested after a whole entry, so a piece can run past 64 KiB but does not split an entry.
        // The last piece holds at least the closing brackets.
        if (piece.size() >= kPiece) {
            write(piece);
            piece.clear();
        }
    });
    piece += "]}";
    write(piece);
}

namespace {

// Written an entry at a time: a tree of the whole set would take several
// times the text.
template <class List>
std::string document_of(const List& entries) {
    std::string document = R"({"emojis":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) document += ',';
        append_entry(document, entries[i].shortcode, entries[i].url);
    }
    return document += "]}";
}

}  // namespace

ImportedEmoji::ImportedEmoji(std::initializer_list<EmojiView> entries) {
    for (const auto& entry : entries) add(entry.shortcode, entry.url);
}

ImportedEmoji::ImportedEmoji(const std::vector<EmojiEntry>& entries) {
    for (const auto& entry : entries) add(entry.shortcode, entry.url);
}

// Appends one entry as the shortcode's length, the shortcode and the URL. The length is written
// seven bits at a time, lowest first, with the high bit set on all bytes but the last: 300 becomes
// AC 02. The URL needs no length, since it runs to the start of the next entry.
void ImportedEmoji::add(std::string_view shortcode, std::string_view url) {
    starts_.push_back(texts_.size());
    // A relay's shortcode may be of any length; normalised ones take a byte.
    std::size_t length = shortcode.size();
    for (; length >= 0x80; length >>= 7) texts_ += static_cast<char>(0x80 | (length & 0x7f));
    texts_ += static_cast<char>(length);
    texts_ += shortcode;
    texts_ += url;
}

void ImportedEmoji::clear() {
    texts_.clear();
    starts_.clear();
}

// The index must be below size(), as it is not checked. The views point into texts_.
EmojiView ImportedEmoji::operator[](std::size_t index) const {
    const std::size_t start = starts_[index];
    const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : texts_.size();
    std::size_t at = start;
    std::size_t length = 0;
    // Reverses the length written by add: AC 02 gives 0x2c + (2 << 7) = 300.
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(texts_[at++]);
        length |= std::size_t{byte & 0x7fu} << shift;
        if ((byte & 0x80) == 0) break;
    }
    const std::string_view entry = std::string_view(texts_).substr(at, end - at);
    return {entry.substr(0, length), entry.substr(length)};
}

// Keeps the earliest entry of each shortcode and leaves the order of the rest alone. Positions are
// sorted instead of entries, and the stable sort keeps equal shortcodes in their original order:
// b, a, b sorts to positions 1, 0, 2, so only position 2 is marked as repeated.
void ImportedEmoji::drop_repeated_shortcodes() {
    std::vector<std::size_t> order(size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return (*this)[a].shortcode < (*this)[b].shortcode;
    });
    std::vector<bool> repeated(size(), false);
    for (std::size_t i = 1; i < order.size(); ++i)
        repeated[order[i]] = (*this)[order[i]].shortcode == (*this)[order[i - 1]].shortcode;
    order = {};
    compact(repeated);
}

// The shortcodes in held must be sorted ascending, because they are searched by halving; a single
// one qualifies. Returns how many entries were dropped.
std::size_t ImportedEmoji::drop_shortcodes_in(std::span<const std::string_view> held) {
    std::vector<bool> dropped(size(), false);
    const std::size_t before = size();
    for (std::size_t i = 0; i < size(); ++i)
        dropped[i] = std::binary_search(held.begin(), held.end(), (*this)[i].shortcode);
    compact(dropped);
    return before - size();
}

// Takes one flag for each entry. With entries of 10, 20 and 30 bytes and the first dropped, the
// others move to offsets 0 and 20 and texts_ shrinks to 50 bytes.
void ImportedEmoji::compact(const std::vector<bool>& dropped) {
    // The entries kept move down over the dropped ones, in place.
    std::size_t kept = 0;
    std::size_t to = 0;
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        const std::size_t start = starts_[i];
        const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : texts_.size();
        if (dropped[i]) continue;
        // Source and target may overlap, which memmove allows and memcpy does not.
        std::memmove(texts_.data() + to, texts_.data() + start, end - start);
        // kept is at most i, so this overwrites only offsets already read; the start of the next
        // entry is still intact.
        starts_[kept++] = to;
        to += end - start;
    }
    texts_.resize(to);
    starts_.resize(kept);
}

std::string emoji_document(std::span<const EmojiEntry> entries) {
    return document_of(entries);
}

std::string emoji_document(const std::vector<EmojiEntry>& entries) {
    return document_of(entries);
}

std::string emoji_document(const ImportedEmoji& entries) {
    return document_of(entries);
}

std::string emoji_document(const OwnSet& entries) {
    return document_of(entries);
}

// Unlike PaletteUnion::each, this keeps repeated shortcodes, ordered by URL. Only positions are
// sorted, so the entries stay in their stored order.
void write_sorted_document(const ImportedEmoji& entries,
                           const std::function<void(std::string_view)>& write) {
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&entries](std::size_t a, std::size_t b) {
        const EmojiView x = entries[a];
        const EmojiView y = entries[b];
        if (x.shortcode != y.shortcode) return x.shortcode < y.shortcode;
        return x.url < y.url;
    });
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    std::string piece = R"({"emojis":[)";
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) piece += ',';
        append_entry(piece, entries[order[i]].shortcode, entries[order[i]].url);
        if (piece.size() >= kPiece) {
            write(piece);
            piece.clear();
        }
    }
    piece += "]}";
    write(piece);
}

// An event can carry tags as a list and as text; both are read, the list first. Tags with fewer
// than three items are passed over, and repeated shortcodes are kept.
ImportedEmoji emoji_tags_of(const nostr::Event& event) {
    ImportedEmoji entries;
    const auto take = [&entries](const nostr::Tag& tag) {
        if (tag.size() >= 3 && tag[0] == "emoji") entries.add(tag[1], tag[2]);
    };
    for (const auto& tag : event.tags) take(tag);
    event.tag_text.each(take);
    return entries;
}

std::vector<EmojiEntry> sorted_by_shortcode(std::vector<EmojiEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.shortcode != b.shortcode) return a.shortcode < b.shortcode;
        return a.url < b.url;
    });
    return entries;
}

// Fails at the first element refused, so a partly read document is not returned. An empty array is
// accepted and gives an empty set.
std::expected<ImportedEmoji, CliError> parse_emoji_document(std::string_view text) {
    auto document = nostr::check_json(text);
    if (!document) return std::unexpected(user("invalid JSON: " + document.error()));
    // Of repeated names the last counts, as in the document's tree.
    const nostr::JsonValue list = document->member("emojis");
    if (!list.is_array())
        return std::unexpected(user("input must be a JSON object with an \"emojis\" array"));
    ImportedEmoji entries;
    std::optional<CliError> error;  // the first element that is refused
    std::size_t index = 0;
    std::string shortcode_scratch;
    std::string url_scratch;
    list.each_element([&](nostr::JsonValue element) {
        const auto fail = [&](const std::string& what) {
            // Returning false ends the walk, and index grows only after an accepted element, so it
            // names the refused one counting from 0: a third element without a URL is reported as
            // emojis[2].
            error = user("emojis[" + std::to_string(index) + "]: " + what);
            return false;
        };
        const nostr::JsonValue shortcode = element.member("shortcode");
        const nostr::JsonValue url = element.member("url");
        if (!shortcode.is_string()) return fail("missing \"shortcode\" field");
        if (!url.is_string()) return fail("missing \"url\" field");
        auto normalised =
            sdk::normalize_custom_emoji_shortcode(std::string(shortcode.string(shortcode_scratch)));
        if (!normalised) return fail("invalid shortcode: " + normalised.error().text());
        entries.add(*normalised, url.string(url_scratch));
        ++index;
        return true;
    });
    if (error) return std::unexpected(std::move(*error));
    // The first entry of a normalised shortcode wins.
    entries.drop_repeated_shortcodes();
    return entries;
}

// The caller's own entries win and come first: own a=1 merged with imported a=2 and b=3 gives a=1,
// b=3.
OwnSet merge_into_own(ImportedEmoji own, ImportedEmoji imported) {
    std::vector<std::string_view> held;
    held.reserve(own.size());
    for (std::size_t i = 0; i < own.size(); ++i) held.push_back(own[i].shortcode);
    std::sort(held.begin(), held.end());
    // The views in held point into own, so this has to happen before own is moved from.
    imported.drop_shortcodes_in(held);
    return OwnSet(std::move(own), std::move(imported));
}

}  // namespace korvel::cli::emoji
