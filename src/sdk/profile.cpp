/*
 * Builds the unsigned events a person publishes about themselves, mostly by checking the input,
 * filling a tag list and handing both to make_event. The profile builder has no checks and no
 * error result. The emoji set is the exception in form: it asks for its entries through a
 * callback, in two passes, and writes their tags straight into the event's tag text, which it then
 * also uses to find duplicates.
 */
#include "sdk/profile.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "nostr/hex.h"
#include "nostr/json.h"
#include "sdk/checks_unicode.h"
#include "sdk/kinds.h"
#include "sdk/message_reaction.h"

namespace korvel::sdk {
namespace {

std::string contact_key_error(std::size_t length) {
    return "contact pubkey must be exactly 64 hex chars, got len=" + std::to_string(length);
}

// The checked key in lower case, or the first failing check of the contact.
std::expected<std::string, SdkError> check_contact(const Contact& contact) {
    if (contact.pubkey.size() != 64) {
        return std::unexpected(SdkError::invalid_input(contact_key_error(contact.pubkey.size())));
    }
    if (!nostr::is_hex(contact.pubkey)) {
        // The length is already known to be 64 here, so a key with a stray character gets the same
        // message with len=64.
        return std::unexpected(SdkError::invalid_input(contact_key_error(64)));
    }
    if (contact.relay_url && contact.relay_url->size() > kMaxContactRelayUrlBytes) {
        return std::unexpected(SdkError::invalid_input("relay_url exceeds 2048 bytes (got " +
                                                       std::to_string(contact.relay_url->size()) +
                                                       ")"));
    }
    if (contact.petname && contact.petname->size() > kMaxContactPetnameBytes) {
        return std::unexpected(SdkError::invalid_input(
            "petname exceeds 256 bytes (got " + std::to_string(contact.petname->size()) + ")"));
    }
    std::string key = contact.pubkey;
    // One spelling per key lets build_contact_list find duplicates by plain comparison: "AB..."
    // and "ab..." become the same entry. After the hex test, A to F are the only letters left to
    // change.
    for (char& c : key) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

}  // namespace

// An absent field leaves its key out, while an empty one is written as "". The value starts as an
// explicit object because a default nlohmann::json is null and would not give "{}" when no field
// is set.
UnsignedEvent build_profile(std::optional<std::string_view> display_name,
                            std::optional<std::string_view> name,
                            std::optional<std::string_view> picture,
                            std::optional<std::string_view> about,
                            std::optional<std::string_view> nip05) {
    // nlohmann::json keeps object keys sorted, which is the order we write.
    nlohmann::json fields = nlohmann::json::object();
    if (display_name) fields["display_name"] = std::string(*display_name);
    if (name) fields["name"] = std::string(*name);
    if (picture) fields["picture"] = std::string(*picture);
    if (about) fields["about"] = std::string(*about);
    if (nip05) fields["nip05"] = std::string(*nip05);
    UnsignedEvent event;
    event.kind = kKindProfile;
    event.content = nostr::json_compact(fields);
    return event;
}

BuildResult build_note(std::string_view content, const std::optional<nostr::Bytes32>& reply_to) {
    if (auto size = check_content_size(content, kMaxContentBytes); !size) {
        return std::unexpected(size.error());
    }
    TagLists lists;
    // The empty third element keeps the relay's place, so that the "reply" marker stays fourth,
    // where NIP-10 expects it.
    if (reply_to) lists.push_back({"e", event_id_hex(*reply_to), "", "reply"});
    return make_event(kKindNote, std::string(content), std::move(lists));
}

BuildResult build_contact_list(std::span<const Contact> contacts) {
    // Counts entries before duplicates are dropped: 10001 copies of one key are refused, though
    // they would make a single tag.
    if (contacts.size() > kMaxContacts) {
        return std::unexpected(SdkError::invalid_input(
            "contact list exceeds maximum of " + std::to_string(kMaxContacts) + " contacts (got " +
            std::to_string(contacts.size()) + ")"));
    }
    TagLists lists;
    std::set<std::string> seen;
    for (const auto& contact : contacts) {
        // Runs before the duplicate test, so a repeated key with a petname of 257 bytes still
        // fails the whole list.
        auto key = check_contact(contact);
        if (!key) return std::unexpected(key.error());
        // The first entry for a key wins; the relay and petname of a later one are dropped, not
        // merged.
        if (!seen.insert(*key).second) continue;
        // Missing values become empty strings to hold their places: the petname is the fourth
        // element even when there is no relay.
        lists.push_back({"p", *key, contact.relay_url.value_or(""), contact.petname.value_or("")});
    }
    return make_event(kKindContacts, "", std::move(lists));
}

BuildResult build_presence_update(std::string_view status) {
    if (status != "online" && status != "away" && status != "offline") {
        return std::unexpected(SdkError::invalid_input(
            "status must be online, away, or offline (got: " + std::string(status) + ")"));
    }
    return make_event(kKindPresence, std::string(status), {{"status", std::string(status)}});
}

BuildResult build_user_status(std::string_view status, std::optional<std::string_view> emoji) {
    // Trimming comes first, so surrounding white space does not count towards the size limit.
    const std::string_view content = unicode::trim(status);
    if (auto size = check_content_size(content, kMaxContentBytes); !size) {
        return std::unexpected(size.error());
    }
    TagLists lists = {{"d", "general"}};
    if (emoji) {
        const std::string_view trimmed = unicode::trim(*emoji);
        // An emoji made of white space alone is treated like an absent one.
        if (!trimmed.empty()) lists.push_back({"emoji", std::string(trimmed)});
    }
    return make_event(kKindUserStatus, std::string(content), std::move(lists));
}

BuildResult build_custom_emoji_set(std::span<const CustomEmoji> emoji) {
    // The lambda copies the span, not the entries, and hands out views into the caller's array,
    // which has to stay in place until the call returns.
    return build_custom_emoji_set(emoji.size(), [emoji](std::size_t i) {
        return CustomEmojiView{emoji[i].shortcode, emoji[i].url};
    });
}

// The callback is asked twice for each entry that passes, so it must give the same texts both
// times. With five entries of which index 3 fails, valid ends at 3: the first pass asks for 0 to
// 3, the second for 0 to 2.
BuildResult build_custom_emoji_set(std::size_t count,
                                   const std::function<CustomEmojiView(std::size_t)>& emoji) {
    // A first pass checks the entries, in order, up to the first that
    // fails, and sizes their text; a second writes it.
    std::size_t valid = 0;
    // Kept instead of returned at once, because a duplicate among the entries before it comes
    // first. Shortcodes a, b, a and then a bad url report the duplicate a; with the bad url in
    // second place, valid is 1 and its own error is returned.
    std::optional<SdkError> failed;
    std::size_t size = 0;
    for (; valid < count; ++valid) {
        const CustomEmojiView entry = emoji(valid);
        auto shortcode = normalize_custom_emoji_shortcode(entry.shortcode);
        if (!shortcode) {
            failed = shortcode.error();
            break;
        }
        if (auto url = check_custom_emoji_url(entry.url); !url) {
            failed = url.error();
            break;
        }
        const std::string_view elements[] = {"emoji", *shortcode, entry.url};
        // The extra byte is for the separator between tags. The first tag has none, so the sum is
        // one more than needed.
        size += nostr::tag_text_size(elements) + 1;
    }
    UnsignedEvent event;
    event.kind = kKindCustomEmojiSet;
    event.tags = {{"d", std::string(kCustomEmojiSetD)}};
    // With room for the auth tag that signing appends: a text regrown for
    // it would be held twice over while it moves.
    constexpr std::size_t kSigningRoom = std::size_t{4} << 10;
    event.tag_text.reserve(size + kSigningRoom);
    // Where each shortcode lies in the text: a shortcode is letters, digits,
    // '-' and '_' once normalised, so it is written as it is and ends at the
    // next quote.
    std::vector<std::size_t> starts;
    starts.reserve(valid);
    // The opening text is 10 characters long: a bracket, the quoted word of 7, a comma and a
    // quote.
    constexpr std::size_t kShortcodeOffset = std::string_view(R"(["emoji",")").size();
    for (std::size_t i = 0; i < valid; ++i) {
        const CustomEmojiView entry = emoji(i);
        // Read without a test because the first pass has already accepted this entry.
        const std::string shortcode = *normalize_custom_emoji_shortcode(entry.shortcode);
        // From the second tag on, a separator comes before the bracket. With 40 bytes written and
        // i = 1, it takes byte 40, the tag opens at 41 and its shortcode starts at 51.
        const std::size_t at = event.tag_text.text().size() + (i > 0 ? 1 : 0);
        const std::string_view elements[] = {"emoji", shortcode, entry.url};
        event.tag_text.add(elements);
        starts.push_back(at + kShortcodeOffset);
    }
    // Taken after the last add, since adding could move the text and leave the view dangling.
    const std::string_view text = event.tag_text.text();
    const auto shortcode_at = [text](std::size_t at) {
        return text.substr(at, text.find('"', at) - at);
    };
    // A shortcode listed again fails at its second place, unless an
    // earlier entry failed first.
    std::sort(starts.begin(), starts.end(), [&](std::size_t a, std::size_t b) {
        const auto left = shortcode_at(a);
        const auto right = shortcode_at(b);
        return left != right ? left < right : a < b;
    });
    // The smallest offset among the repeats is the one listed first. For a, b, b, a at offsets 10,
    // 40, 70 and 100, the sorted order is 10, 100, 40, 70; the repeats are 100 and 70, so b is
    // reported.
    std::optional<std::size_t> repeated;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        if (shortcode_at(starts[i]) == shortcode_at(starts[i - 1]) &&
            (!repeated || starts[i] < *repeated))
            repeated = starts[i];
    }
    if (repeated) {
        return std::unexpected(SdkError::invalid_input("duplicate emoji shortcode: " +
                                                       std::string(shortcode_at(*repeated))));
    }
    if (failed) return std::unexpected(std::move(*failed));
    return event;
}

}  // namespace korvel::sdk
