/*
 * Turns JSON typed by the user into contacts and tags, and decides which list kinds are supported.
 * Both parsers first read the text into a JSON value, then check its shape from the outside in,
 * and stop at the first problem with a user error that gives the position of the bad element where
 * there is one. The contact helpers return plain strings as errors, so that the outer parser can
 * add the entry number and the common prefix. The kind and tag checks are separate functions
 * because the read and write commands combine them differently.
 */
#include "cli/commands/social/social_json.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "cli/json_keys.h"
#include "nostr/json.h"

namespace korvel::cli::social {

namespace {

using nlohmann::json;

// The keys of a contact entry, an object directly inside the top-level
// array; a key given twice makes the entry ambiguous.
bool contact_key(std::span<const JsonPlace> path, std::string_view key) {
    // A path of exactly two places, an array and then an object, is a contact entry. An object
    // nested inside an entry has a longer path, so a repeated "pubkey" in there is not reported.
    const bool entry = path.size() == 2 && !path[0].is_object && path[1].is_object;
    return entry && (key == "pubkey" || key == "relay_url" || key == "petname");
}

CliError invalid_contacts(const std::string& description) {
    return CliError::user("invalid contacts JSON: " + description);
}

// An optional string member: absent and null are none.
std::expected<std::optional<std::string>, std::string> optional_string(const json& entry,
                                                                       const char* key) {
    // Three outcomes: a missing key or null gives an empty optional, a string gives its value, and
    // another type gives an error. An empty string counts as a value, not as none.
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) {
        return std::unexpected(std::string("invalid type for `") + key + "`: " + it->type_name() +
                               ", expected a string or null");
    }
    return std::optional<std::string>(it->get<std::string>());
}

// Checks the members in a fixed order, pubkey, relay_url, petname, so an entry with several
// mistakes reports the first of these. The pubkey only has to be a string; its length and digits
// are not examined here.
std::expected<sdk::Contact, std::string> read_contact(const json& entry) {
    if (!entry.is_object()) {
        return std::unexpected(std::string("invalid type: ") + entry.type_name() +
                               ", expected a contact object");
    }
    const auto pubkey = entry.find("pubkey");
    if (pubkey == entry.end()) return std::unexpected(std::string("missing field `pubkey`"));
    if (!pubkey->is_string()) {
        return std::unexpected(std::string("invalid type for `pubkey`: ") + pubkey->type_name() +
                               ", expected a string");
    }
    sdk::Contact contact;
    contact.pubkey = pubkey->get<std::string>();
    auto relay_url = optional_string(entry, "relay_url");
    if (!relay_url) return std::unexpected(relay_url.error());
    contact.relay_url = std::move(*relay_url);
    auto petname = optional_string(entry, "petname");
    if (!petname) return std::unexpected(petname.error());
    contact.petname = std::move(*petname);
    return contact;
}

}  // namespace

std::expected<std::vector<sdk::Contact>, CliError> parse_contacts_json(std::string_view text) {
    // Repeats have to be caught during parsing, since a finished JSON object holds just one value
    // per key and would no longer show them.
    RepeatedKeyWatch watch(contact_key);
    auto value = nostr::parse_json(text, watch.callback());
    if (!value) return std::unexpected(invalid_contacts(value.error()));
    // Tested before the entries are read, so a duplicate field in entry 4 is reported even when
    // entry 0 lacks its pubkey. Malformed JSON is still reported ahead of both.
    if (const auto& repeat = watch.repeat()) {
        return std::unexpected(invalid_contacts("entry " + std::to_string(repeat->path[1].index) +
                                                ": duplicate field `" + repeat->key + "`"));
    }
    if (!value->is_array()) {
        return std::unexpected(invalid_contacts(std::string("invalid type: ") + value->type_name() +
                                                ", expected a sequence"));
    }
    std::vector<sdk::Contact> contacts;
    // Positions count from zero: [{"pubkey":"ab"},{}] fails with "entry 1: missing field
    // `pubkey`". One bad entry refuses the whole list, and an empty array yields an empty list.
    for (std::size_t i = 0; i < value->size(); ++i) {
        auto contact = read_contact((*value)[i]);
        if (!contact) {
            return std::unexpected(
                invalid_contacts("entry " + std::to_string(i) + ": " + contact.error()));
        }
        contacts.push_back(std::move(*contact));
    }
    return contacts;
}

std::expected<nostr::Tags, CliError> parse_tags_json(std::string_view text) {
    // Returns the unexpected wrapper itself, so each failing check can return the result of this
    // call directly.
    auto invalid = [](const std::string& description) {
        return std::unexpected(CliError::user("invalid tags JSON: " + description));
    };
    auto value = nostr::parse_json(text);
    if (!value) return invalid(value.error());
    if (!value->is_array())
        return invalid(std::string("invalid type: ") + value->type_name() +
                       ", expected a sequence");
    // The whole value is read before any tag is formed, so a mistyped
    // element anywhere wins over an empty tag.
    for (std::size_t i = 0; i < value->size(); ++i) {
        const json& tag = (*value)[i];
        if (!tag.is_array()) {
            return invalid("tag " + std::to_string(i) + ": invalid type: " + tag.type_name() +
                           ", expected a sequence");
        }
        for (const auto& element : tag) {
            if (!element.is_string()) {
                return invalid("tag " + std::to_string(i) +
                               ": invalid type: " + element.type_name() + ", expected a string");
            }
        }
    }
    nostr::Tags tags;
    for (const auto& tag : *value) {
        // By now each element is known to be a string, so emptiness is the last thing that can
        // make a tag unusable.
        if (tag.empty()) return std::unexpected(CliError::user("invalid tag []: Empty tag"));
        tags.push_back(tag.get<nostr::Tag>());
    }
    return tags;
}

std::expected<void, CliError> validate_social_list_kind(std::uint32_t kind) {
    // The first test is a range and depends on the mute list to bookmarks kinds being consecutive:
    // 10002 passes, 10004 does not. The two set kinds are far apart and are matched one by one.
    if ((kind >= sdk::kKindMuteList && kind <= sdk::kKindBookmarks) ||
        is_parameterized_list_kind(kind))
        return {};
    return std::unexpected(
        CliError::user("unsupported social list kind " + std::to_string(kind) +
                       "; supported kinds: 10000, 10001, 10002, 10003, 30000, 30003"));
}

bool is_parameterized_list_kind(std::uint32_t kind) {
    return kind == sdk::kKindFollowSets || kind == sdk::kKindBookmarkSets;
}

bool has_d_tag(const nostr::Tags& tags) {
    for (const auto& tag : tags) {
        // The emptiness test has to come first, because front() on an empty tag is undefined.
        // Matching is exact, so "D" or "dd" does not count.
        if (!tag.empty() && tag.front() == "d") return true;
    }
    return false;
}

}  // namespace korvel::cli::social
