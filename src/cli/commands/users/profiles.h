// The users group's pure halves: profile objects made from the relay's
// events (key lookup, name search, compact form), the owner's agents picked
// from its managed-agent records, presence entries, and the merge that
// set-profile writes. Nothing here talks to the relay.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli::users {

// The event's "content" parsed as JSON when it is a string holding a JSON
// object; an empty object in every other case.
nlohmann::json profile_content(const nlohmann::json& event);

// Key lookup: one full profile per event, in the relay's order, whose content
// is a string holding JSON. An object gets "pubkey" set to the event's author
// ("" without one); JSON of another kind stays as it is.
std::vector<nlohmann::json> key_lookup_profiles(const std::vector<nlohmann::json>& events);
// One event's profile so, or none.
std::optional<nlohmann::json> key_lookup_profile(const nlohmann::json& event);

// Name search: the content objects (with "pubkey" set) of the events whose
// "display_name", or else "name", contains `name` ignoring ASCII case.
std::vector<nlohmann::json> name_search_profiles(const std::vector<nlohmann::json>& events,
                                                 std::string_view name);
// One event's profile so, or none; `wanted` is the name in ASCII lower case.
std::optional<nlohmann::json> name_search_profile(const nlohmann::json& event,
                                                  std::string_view wanted);

// The compact form of a full profile: "display_name" (else "name", else
// null) and "pubkey" (else null); with `with_ownership` also "owner_pubkey",
// "owned_by_me" and "verification" when the full object has them.
nlohmann::json compact_profile(const nlohmann::json& full, bool with_ownership);

// The agent key of one such record, when it counts.
std::optional<std::string> owned_agent_pubkey(const nlohmann::json& event, std::string_view owner,
                                              std::string_view name);
// Sorted, without repeats.
void sort_agent_pubkeys(std::vector<std::string>& keys);

// The agent keys (the first "d" tag of each record) of the owner's
// managed-agent records named `name` ignoring ASCII case, sorted, without
// repeats. A record counts only when it is a managed-agent record that
// `owner` wrote, with an id and a signature that verify.
std::vector<std::string> owned_agent_pubkeys_from_events(const std::vector<nlohmann::json>& events,
                                                         std::string_view owner,
                                                         std::string_view name);

// One owner-scoped profile per agent key, in the order of the keys: the
// content of the agent's first valid profile event with "pubkey",
// "verification", "owned_by_me" and, when verified, "owner_pubkey" set.
std::vector<nlohmann::json> owner_scoped_profiles(const std::vector<nlohmann::json>& events,
                                                  const std::vector<std::string>& agent_keys,
                                                  std::string_view resolved_owner,
                                                  std::string_view effective_owner);

// The same picked from events as they are read: the first profile event
// that each agent really signed is kept, the others pass by.
class AgentProfiles {
  public:
    explicit AgentProfiles(const std::vector<std::string>& agent_keys);
    void read(const nlohmann::json& event);
    std::vector<nlohmann::json> entries(std::string_view resolved_owner,
                                        std::string_view effective_owner) const;

  private:
    const std::vector<std::string>& keys_;
    std::map<std::string, nlohmann::json, std::less<>> found_;
};

// {"pubkey","status","updated_at"} of one presence record, read from its
// text without building it: whom it is about (the first "p" tag with a
// string value, else the author, else ""), its content and its created_at.
nlohmann::json presence_entry_of(std::string_view record);
// The same for a record already built.
nlohmann::json presence_entry(const nlohmann::json& event);

// The four fields set-profile writes.
struct ProfileFields {
    std::optional<std::string> display_name;
    std::optional<std::string> picture;
    std::optional<std::string> about;
    std::optional<std::string> nip05;
};

// The caller's current profile from the answer to its profile query: the
// first event's content object, or {} (not an array, no event, content that
// is not a JSON object). nullopt when the answer is not JSON, with the
// parser's message in `error`.
std::optional<nlohmann::json> current_profile_from_answer(std::string body, std::string& error);

// Each given field wins; otherwise the current string value ("display_name"
// falls back to the current "name").
ProfileFields merge_profile(const nlohmann::json& current, const ProfileFields& given);

}  // namespace korvel::cli::users
