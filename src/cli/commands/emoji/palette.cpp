#include "cli/commands/emoji/palette.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "client/event_strings.h"
#include "client/held_answer.h"
#include "nostr/json.h"
#include "sdk/message_reaction.h"

namespace korvel::cli::emoji {

namespace {

using nlohmann::json;

// created_at when it is a JSON integer that fits a signed 64-bit number.
std::int64_t creation_time(const json& event) {
    if (!event.is_object()) return 0;
    const auto it = event.find("created_at");
    if (it == event.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : 0;
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return 0;
}

void append_entry(std::string& document, std::string_view shortcode, std::string_view url) {
    document += nostr::json_compact(json{{"shortcode", shortcode}, {"url", url}});
}

CliError user(std::string text) {
    return CliError::user(std::move(text));
}

// Reads an emoji document as it streams past, keeping only the entries: the
// tree of a large document would take several times its size. It reads as
// the document's tree would: of repeated keys the last counts, and elements
// are checked in order, the first bad one named once the text is read.
class EmojiDocumentReader final : public nostr::JsonWalker {
  public:
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (depth_ == 3 && in_element_) {
            if (key_ == "shortcode") shortcode_ = std::move(value);
            if (key_ == "url") url_ = std::move(value);
            return true;
        }
        return scalar();
    }
    bool start_object(std::size_t) override {
        if (depth_ == 0) top_is_object_ = true;
        if (depth_ == 1 && key_ == "emojis") list_found_ = false;
        if (depth_ == 2 && in_list_) {
            in_element_ = true;
            shortcode_.reset();
            url_.reset();
        }
        if (depth_ == 3 && in_element_) member_is_not_text();
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1 && key_ == "emojis") {
            list_found_ = true;
            start_list();
        }
        if (depth_ == 2 && in_list_) element(nullptr, nullptr);
        if (depth_ == 3 && in_element_) member_is_not_text();
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1 || (depth_ == 3 && in_element_)) key_ = std::move(name);
        return true;
    }
    bool end_object() override {
        --depth_;
        if (depth_ == 2 && in_element_) {
            in_element_ = false;
            element(shortcode_ ? &*shortcode_ : nullptr, url_ ? &*url_ : nullptr);
        }
        return true;
    }
    bool end_array() override {
        --depth_;
        if (depth_ == 1) in_list_ = false;
        return true;
    }

    std::expected<ImportedEmoji, CliError> result() {
        if (!top_is_object_ || !list_found_)
            return std::unexpected(user("input must be a JSON object with an \"emojis\" array"));
        if (error_) return std::unexpected(std::move(*error_));
        // The first entry of a normalised shortcode wins.
        entries_.drop_repeated_shortcodes();
        return std::move(entries_);
    }

  private:
    bool scalar() {
        if (depth_ == 1 && key_ == "emojis") list_found_ = false;
        if (depth_ == 2 && in_list_) element(nullptr, nullptr);
        if (depth_ == 3 && in_element_) member_is_not_text();
        return true;
    }
    void member_is_not_text() {
        if (key_ == "shortcode") shortcode_.reset();
        if (key_ == "url") url_.reset();
    }
    // A later "emojis" member replaces an earlier one.
    void start_list() {
        in_list_ = true;
        index_ = 0;
        entries_.clear();
        error_.reset();
    }
    void element(const std::string* shortcode, const std::string* url) {
        const std::size_t index = index_++;
        if (error_) return;
        const auto fail = [&](const std::string& what) {
            error_ = user("emojis[" + std::to_string(index) + "]: " + what);
        };
        if (shortcode == nullptr) return fail("missing \"shortcode\" field");
        if (url == nullptr) return fail("missing \"url\" field");
        auto normalised = sdk::normalize_custom_emoji_shortcode(*shortcode);
        if (!normalised) return fail("invalid shortcode: " + normalised.error().text());
        entries_.add(*normalised, *url);
    }

    std::size_t depth_ = 0;  // containers open
    bool top_is_object_ = false;
    bool list_found_ = false;  // the last "emojis" member is an array
    bool in_list_ = false;
    bool in_element_ = false;
    std::string key_;  // the last key of the top object or of an element
    std::optional<std::string> shortcode_;
    std::optional<std::string> url_;
    std::size_t index_ = 0;
    ImportedEmoji entries_;
    std::optional<CliError> error_;
};

}  // namespace

std::vector<EmojiEntry> emoji_tags_of(const json& event) {
    std::vector<EmojiEntry> entries;
    if (!event.is_object()) return entries;
    const auto tags = event.find("tags");
    if (tags == event.end() || !tags->is_array()) return entries;
    for (const auto& tag : *tags) {
        if (!tag.is_array() || tag.size() < 3 || !tag[0].is_string() || tag[0] != "emoji" ||
            !tag[1].is_string() || !tag[2].is_string())
            continue;
        entries.push_back({tag[1].get<std::string>(), tag[2].get<std::string>()});
    }
    return entries;
}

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

void PaletteUnion::add_set(const json& event) {
    const std::int64_t time = creation_time(event);
    for (const auto& entry : emoji_tags_of(event)) offer(entry.shortcode, entry.url, time);
}

void PaletteUnion::add_set(std::string_view event) {
    const std::int64_t time = read_event_integer(event, "created_at").value_or(0);
    walk_event_tags(event, [&](const HeldTag& tag) {
        if (tag.size >= 3 && tag.named("emoji") && tag.values[1] && tag.values[2])
            offer(*tag.values[1], *tag.values[2], time);
    });
}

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
        if (i == 0 || offers_[i].shortcode != offers_[i - 1].shortcode)
            entry(offers_[i].shortcode, offers_[i].url);
    }
}

void PaletteUnion::write_document(const std::function<void(std::string_view)>& write) {
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    std::string piece = R"({"emojis":[)";
    bool first = true;
    each([&](std::string_view shortcode, std::string_view url) {
        if (!first) piece += ',';
        first = false;
        append_entry(piece, shortcode, url);
        if (piece.size() >= kPiece) {
            write(piece);
            piece.clear();
        }
    });
    piece += "]}";
    write(piece);
}

std::vector<EmojiEntry> union_custom_emoji(const std::vector<json>& events) {
    PaletteUnion palette;
    for (const auto& event : events) palette.add_set(event);
    std::vector<EmojiEntry> entries;
    palette.each([&entries](std::string_view shortcode, std::string_view url) {
        entries.push_back({std::string(shortcode), std::string(url)});
    });
    return entries;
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

EmojiView ImportedEmoji::operator[](std::size_t index) const {
    const std::size_t start = starts_[index];
    const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : texts_.size();
    std::size_t at = start;
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(texts_[at++]);
        length |= std::size_t{byte & 0x7fu} << shift;
        if ((byte & 0x80) == 0) break;
    }
    const std::string_view entry = std::string_view(texts_).substr(at, end - at);
    return {entry.substr(0, length), entry.substr(length)};
}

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

std::size_t ImportedEmoji::drop_shortcodes_in(std::span<const std::string_view> held) {
    std::vector<bool> dropped(size(), false);
    const std::size_t before = size();
    for (std::size_t i = 0; i < size(); ++i)
        dropped[i] = std::binary_search(held.begin(), held.end(), (*this)[i].shortcode);
    compact(dropped);
    return before - size();
}

void ImportedEmoji::compact(const std::vector<bool>& dropped) {
    // The entries kept move down over the dropped ones, in place.
    std::size_t kept = 0;
    std::size_t to = 0;
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        const std::size_t start = starts_[i];
        const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : texts_.size();
        if (dropped[i]) continue;
        std::memmove(texts_.data() + to, texts_.data() + start, end - start);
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

std::expected<ImportedEmoji, CliError> parse_emoji_document(std::string_view text) {
    EmojiDocumentReader reader;
    if (auto walked = nostr::walk_json(text, reader); !walked)
        return std::unexpected(user("invalid JSON: " + walked.error()));
    return reader.result();
}

OwnSet merge_into_own(ImportedEmoji own, ImportedEmoji imported) {
    std::vector<std::string_view> held;
    held.reserve(own.size());
    for (std::size_t i = 0; i < own.size(); ++i) held.push_back(own[i].shortcode);
    std::sort(held.begin(), held.end());
    imported.drop_shortcodes_in(held);
    return OwnSet(std::move(own), std::move(imported));
}

}  // namespace korvel::cli::emoji
