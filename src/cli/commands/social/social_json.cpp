#include "cli/commands/social/social_json.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace korvel::cli::social {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kContactKeys = {"pubkey", "relay_url", "petname"};

// nlohmann keeps the last of two equal keys without a word; a contact that
// names its key twice is ambiguous, so the parse watches the keys of the
// entries (the objects directly inside the top-level array) as they pass.
class RepeatedContactKey {
  public:
    bool on_event(json::parse_event_t event, const json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                if (stack_.size() == 1 && event == json::parse_event_t::object_start) {
                    ++entry_;
                    seen_.clear();
                }
                stack_.push_back(event == json::parse_event_t::object_start);
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!stack_.empty()) stack_.pop_back();
                break;
            case json::parse_event_t::key:
                if (stack_.size() == 2 && stack_[0] == false && stack_[1] == true) on_key(parsed);
                break;
            case json::parse_event_t::value:
                break;
        }
        return true;
    }

    const std::optional<std::string>& error() const { return error_; }

  private:
    void on_key(const json& parsed) {
        const auto& key = parsed.get_ref<const std::string&>();
        bool known = false;
        for (auto name : kContactKeys) known = known || key == name;
        if (known && !seen_.insert(key).second && !error_) {
            error_ = "entry " + std::to_string(entry_ - 1) + ": duplicate field `" + key + "`";
        }
    }

    std::vector<bool> stack_;  // true: object
    std::size_t entry_ = 0;
    std::set<std::string> seen_;
    std::optional<std::string> error_;
};

CliError invalid_contacts(const std::string& description) {
    return CliError::user("invalid contacts JSON: " + description);
}

// An optional string member: absent and null are none.
std::expected<std::optional<std::string>, std::string> optional_string(const json& entry,
                                                                       const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) {
        return std::unexpected(std::string("invalid type for `") + key + "`: " + it->type_name() +
                               ", expected a string or null");
    }
    return std::optional<std::string>(it->get<std::string>());
}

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

// The value of the text as JSON, or the parser's description.
std::expected<json, std::string> parse_json(std::string_view text,
                                            const json::parser_callback_t& callback = nullptr) {
    try {
        return json::parse(text, callback);
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::expected<std::vector<sdk::Contact>, CliError> parse_contacts_json(std::string_view text) {
    RepeatedContactKey watch;
    auto value = parse_json(text, [&watch](int, json::parse_event_t event, json& parsed) {
        return watch.on_event(event, parsed);
    });
    if (!value) return std::unexpected(invalid_contacts(value.error()));
    if (watch.error()) return std::unexpected(invalid_contacts(*watch.error()));
    if (!value->is_array()) {
        return std::unexpected(invalid_contacts(std::string("invalid type: ") + value->type_name() +
                                                ", expected a sequence"));
    }
    std::vector<sdk::Contact> contacts;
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
    auto invalid = [](const std::string& description) {
        return std::unexpected(CliError::user("invalid tags JSON: " + description));
    };
    auto value = parse_json(text);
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
        if (tag.empty()) return std::unexpected(CliError::user("invalid tag []: Empty tag"));
        tags.push_back(tag.get<nostr::Tag>());
    }
    return tags;
}

std::expected<void, CliError> validate_social_list_kind(std::uint32_t kind) {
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
        if (!tag.empty() && tag.front() == "d") return true;
    }
    return false;
}

}  // namespace korvel::cli::social
