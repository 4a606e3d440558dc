#include "sdk/profile.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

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
    for (char& c : key) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

}  // namespace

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
    if (reply_to) lists.push_back({"e", event_id_hex(*reply_to), "", "reply"});
    return make_event(kKindNote, std::string(content), std::move(lists));
}

BuildResult build_contact_list(std::span<const Contact> contacts) {
    if (contacts.size() > kMaxContacts) {
        return std::unexpected(SdkError::invalid_input(
            "contact list exceeds maximum of " + std::to_string(kMaxContacts) + " contacts (got " +
            std::to_string(contacts.size()) + ")"));
    }
    TagLists lists;
    std::set<std::string> seen;
    for (const auto& contact : contacts) {
        auto key = check_contact(contact);
        if (!key) return std::unexpected(key.error());
        if (!seen.insert(*key).second) continue;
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
    const std::string_view content = unicode::trim(status);
    if (auto size = check_content_size(content, kMaxContentBytes); !size) {
        return std::unexpected(size.error());
    }
    TagLists lists = {{"d", "general"}};
    if (emoji) {
        const std::string_view trimmed = unicode::trim(*emoji);
        if (!trimmed.empty()) lists.push_back({"emoji", std::string(trimmed)});
    }
    return make_event(kKindUserStatus, std::string(content), std::move(lists));
}

BuildResult build_custom_emoji_set(std::span<const CustomEmoji> emoji) {
    TagLists lists = {{"d", "korvel:custom-emoji"}};
    std::set<std::string> seen;
    for (const auto& entry : emoji) {
        auto shortcode = normalize_custom_emoji_shortcode(entry.shortcode);
        if (!shortcode) return std::unexpected(shortcode.error());
        if (auto url = check_custom_emoji_url(entry.url); !url) return std::unexpected(url.error());
        if (!seen.insert(*shortcode).second) {
            return std::unexpected(
                SdkError::invalid_input("duplicate emoji shortcode: " + *shortcode));
        }
        lists.push_back({"emoji", *shortcode, entry.url});
    }
    return make_event(kKindCustomEmojiSet, "", std::move(lists));
}

}  // namespace korvel::sdk
