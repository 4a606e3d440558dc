#include "cli/commands/users/profiles.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "cli/commands/channels/agent_records.h"
#include "cli/commands/users/verification.h"
#include "client/event_readers.h"
#include "client/event_strings.h"
#include "client/held_answer.h"
#include "nostr/event.h"
#include "nostr/json.h"
#include "nostr/nip19.h"
#include "sdk/checks.h"
#include "sdk/profile.h"

namespace korvel::cli::users {

namespace {

using nlohmann::json;

// The member when it is a JSON string.
const std::string* string_member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

std::string author_of(const json& event) {
    const std::string* author = string_member(event, "pubkey");
    return author != nullptr ? *author : std::string();
}

// The content of a string "content" holding any JSON value.
std::optional<json> parsed_content(const json& event) {
    const std::string* content = string_member(event, "content");
    if (content == nullptr) return std::nullopt;
    auto value = nostr::parse_json(*content);
    if (!value) return std::nullopt;
    return std::move(*value);
}

bool has_kind(const json& event, std::uint64_t kind) {
    return non_negative_member(event, "kind") == kind;
}

// The relay may answer anything: an event counts only when its id is the
// hash of its fields and its signature is its author's.
bool authentic(const json& event) {
    auto parsed = nostr::from_json(event);
    return parsed && nostr::verify_event(*parsed);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

json profile_content(const json& event) {
    auto content = parsed_content(event);
    if (!content || !content->is_object()) return json::object();
    return std::move(*content);
}

std::optional<json> key_lookup_profile(const json& event) {
    auto content = parsed_content(event);
    if (!content) return std::nullopt;
    if (content->is_object()) (*content)["pubkey"] = author_of(event);
    return content;
}

std::vector<json> key_lookup_profiles(const std::vector<json>& events) {
    std::vector<json> profiles;
    for (const auto& event : events) {
        if (auto profile = key_lookup_profile(event)) profiles.push_back(std::move(*profile));
    }
    return profiles;
}

std::optional<json> name_search_profile(const json& event, std::string_view wanted) {
    json content = profile_content(event);
    const std::string* display_name = string_member(content, "display_name");
    const std::string* plain_name = string_member(content, "name");
    const bool matches = contains(sdk::lower_ascii(display_name ? *display_name : ""), wanted) ||
                         contains(sdk::lower_ascii(plain_name ? *plain_name : ""), wanted);
    if (!matches) return std::nullopt;
    content["pubkey"] = author_of(event);
    return content;
}

std::vector<json> name_search_profiles(const std::vector<json>& events, std::string_view name) {
    const std::string wanted = sdk::lower_ascii(name);
    std::vector<json> profiles;
    for (const auto& event : events) {
        if (auto profile = name_search_profile(event, wanted))
            profiles.push_back(std::move(*profile));
    }
    return profiles;
}

json compact_profile(const json& full, bool with_ownership) {
    json compact = json::object();
    if (!full.is_object()) {
        compact["display_name"] = nullptr;
        compact["pubkey"] = nullptr;
        return compact;
    }
    auto member_or_null = [&full](const char* key) -> std::optional<json> {
        const auto it = full.find(key);
        if (it == full.end()) return std::nullopt;
        return *it;
    };
    compact["display_name"] =
        member_or_null("display_name").value_or(member_or_null("name").value_or(nullptr));
    compact["pubkey"] = member_or_null("pubkey").value_or(nullptr);
    if (with_ownership) {
        for (const char* key : {"owner_pubkey", "owned_by_me", "verification"}) {
            if (auto value = member_or_null(key)) compact[key] = std::move(*value);
        }
    }
    return compact;
}

std::optional<std::string> owned_agent_pubkey(const json& event, std::string_view owner,
                                              std::string_view name) {
    if (!channels::is_owned_record(event, sdk::kKindManagedAgent, owner)) return std::nullopt;
    auto content = parsed_content(event);
    if (!content) return std::nullopt;
    const std::string* agent_name = string_member(*content, "name");
    if (agent_name == nullptr || !sdk::equal_ignoring_ascii_case(*agent_name, name))
        return std::nullopt;
    std::string key = extract_d_tag(event);
    if (key.empty() || !authentic(event)) return std::nullopt;
    return key;
}

void sort_agent_pubkeys(std::vector<std::string>& keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

std::vector<std::string> owned_agent_pubkeys_from_events(const std::vector<json>& events,
                                                         std::string_view owner,
                                                         std::string_view name) {
    std::vector<std::string> keys;
    for (const auto& event : events) {
        if (auto key = owned_agent_pubkey(event, owner, name)) keys.push_back(std::move(*key));
    }
    sort_agent_pubkeys(keys);
    return keys;
}

std::vector<json> owner_scoped_profiles(const std::vector<json>& events,
                                        const std::vector<std::string>& agent_keys,
                                        std::string_view resolved_owner,
                                        std::string_view effective_owner) {
    AgentProfiles profiles(agent_keys);
    for (const auto& event : events) profiles.read(event);
    return profiles.entries(resolved_owner, effective_owner);
}

AgentProfiles::AgentProfiles(const std::vector<std::string>& agent_keys) : keys_(agent_keys) {}

void AgentProfiles::read(const json& event) {
    // The agent's profile is its first kind-0 event that it really signed;
    // a copy of its attestation in anyone else's event is not.
    const std::string author = author_of(event);
    if (found_.contains(author) || std::ranges::find(keys_, author) == keys_.end()) return;
    if (has_kind(event, sdk::kKindProfile) && authentic(event)) found_.emplace(author, event);
}

std::vector<json> AgentProfiles::entries(std::string_view resolved_owner,
                                         std::string_view effective_owner) const {
    std::vector<json> profiles;
    for (const auto& key : keys_) {
        const auto found = found_.find(key);
        const json* profile = found != found_.end() ? &found->second : nullptr;
        std::string status;
        if (!nostr::parse_public_key(key)) {
            status = "invalid_agent_pubkey";
        } else if (profile == nullptr) {
            status = "missing_profile";
        } else {
            status = owner_verification(*profile, resolved_owner);
        }
        json entry = profile != nullptr ? profile_content(*profile) : json::object();
        const bool verified = status == "verified";
        entry["pubkey"] = key;
        entry["verification"] = status;
        entry["owned_by_me"] = verified && resolved_owner == effective_owner;
        if (verified) entry["owner_pubkey"] = std::string(resolved_owner);
        profiles.push_back(std::move(entry));
    }
    return profiles;
}

json presence_entry_of(std::string_view record) {
    static constexpr std::array<std::string_view, 2> kMembers{"pubkey", "content"};
    auto [author, status] = read_event_strings(record, kMembers);
    std::optional<std::string> subject;
    walk_event_tags(record, [&subject](const HeldTag& tag) {
        if (!subject && tag.size >= 2 && tag.named("p") && tag.values[1]) subject = *tag.values[1];
    });
    json entry = json::object();
    entry["pubkey"] = subject ? std::move(*subject) : author.value_or("");
    entry["status"] = status.value_or("");
    entry["updated_at"] = read_event_head(record).created_at.value_or(0);
    return entry;
}

json presence_entry(const json& event) {
    return presence_entry_of(event.is_object() ? nostr::json_compact(event) : "{}");
}

std::optional<json> current_profile_from_answer(std::string body, std::string& error) {
    // The first event as it comes, the only one built: the query asked for
    // the caller's own newest profile only.
    auto answer = read_first_element(std::move(body));
    if (!answer) {
        error = answer.error().text;
        return std::nullopt;
    }
    if (!answer->is_array || !answer->tree) return json::object();
    return profile_content(*answer->tree);
}

ProfileFields merge_profile(const json& current, const ProfileFields& given) {
    auto current_string = [&current](const char* key) -> std::optional<std::string> {
        const std::string* value = string_member(current, key);
        if (value == nullptr) return std::nullopt;
        return *value;
    };
    auto or_current = [&current_string](const std::optional<std::string>& value, const char* key) {
        return value ? value : current_string(key);
    };
    ProfileFields merged;
    merged.display_name = or_current(or_current(given.display_name, "display_name"), "name");
    merged.picture = or_current(given.picture, "picture");
    merged.about = or_current(given.about, "about");
    merged.nip05 = or_current(given.nip05, "nip05");
    return merged;
}

}  // namespace korvel::cli::users
