#include "cli/commands/emoji/palette.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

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

struct Candidate {
    std::string url;
    std::int64_t time = 0;
};

// Newer wins; at equal times the smaller URL, so that any order of the
// relay's answer gives the same palette.
bool replaces(const Candidate& held, const Candidate& offered) {
    if (offered.time != held.time) return offered.time > held.time;
    return held.url > offered.url;
}

CliError user(std::string text) {
    return CliError::user(std::move(text));
}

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

std::vector<EmojiEntry> union_custom_emoji(const std::vector<json>& events) {
    std::map<std::string, Candidate> palette;
    for (const auto& event : events) {
        const std::int64_t time = creation_time(event);
        for (auto& entry : emoji_tags_of(event)) {
            Candidate offered{std::move(entry.url), time};
            auto [it, inserted] = palette.try_emplace(entry.shortcode, offered);
            if (!inserted && replaces(it->second, offered)) it->second = std::move(offered);
        }
    }
    std::vector<EmojiEntry> entries;
    entries.reserve(palette.size());
    for (auto& [shortcode, candidate] : palette) {
        entries.push_back({shortcode, std::move(candidate.url)});
    }
    return entries;
}

std::string emoji_document(std::span<const EmojiEntry> entries) {
    json list = json::array();
    for (const auto& entry : entries) {
        list.push_back({{"shortcode", entry.shortcode}, {"url", entry.url}});
    }
    return nostr::json_compact(json{{"emojis", std::move(list)}});
}

std::vector<EmojiEntry> sorted_by_shortcode(std::vector<EmojiEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.shortcode != b.shortcode) return a.shortcode < b.shortcode;
        return a.url < b.url;
    });
    return entries;
}

std::expected<std::vector<EmojiEntry>, CliError> parse_emoji_document(std::string_view text) {
    auto parsed = nostr::parse_json(text);
    if (!parsed) return std::unexpected(user("invalid JSON: " + parsed.error()));
    const json document = std::move(*parsed);
    const json* list = nullptr;
    if (document.is_object()) {
        const auto it = document.find("emojis");
        if (it != document.end() && it->is_array()) list = &*it;
    }
    if (list == nullptr)
        return std::unexpected(user("input must be a JSON object with an \"emojis\" array"));

    std::vector<EmojiEntry> entries;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json& element = (*list)[i];
        const std::string at = "emojis[" + std::to_string(i) + "]: ";
        auto member = [&element](const char* key) -> const std::string* {
            if (!element.is_object()) return nullptr;
            const auto it = element.find(key);
            return it != element.end() && it->is_string() ? &it->get_ref<const std::string&>()
                                                          : nullptr;
        };
        const std::string* shortcode = member("shortcode");
        if (shortcode == nullptr) return std::unexpected(user(at + "missing \"shortcode\" field"));
        const std::string* url = member("url");
        if (url == nullptr) return std::unexpected(user(at + "missing \"url\" field"));
        auto normalised = sdk::normalize_custom_emoji_shortcode(*shortcode);
        if (!normalised) {
            return std::unexpected(user(at + "invalid shortcode: " + normalised.error().text()));
        }
        // The first entry of a normalised shortcode wins.
        if (seen.insert(*normalised).second) entries.push_back({std::move(*normalised), *url});
    }
    return entries;
}

std::vector<EmojiEntry> merge_into_own(std::vector<EmojiEntry> own,
                                       const std::vector<EmojiEntry>& imported) {
    std::set<std::string> held;
    for (const auto& entry : own) held.insert(entry.shortcode);
    for (const auto& entry : imported) {
        if (!held.contains(entry.shortcode)) own.push_back(entry);
    }
    return own;
}

}  // namespace korvel::cli::emoji
