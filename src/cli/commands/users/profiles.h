// The users group's pure halves: profiles written from the relay's events
// (key lookup, name search, an owner's agents, each in the full or the
// compact form), the owner's agents picked from its managed-agent records,
// presence entries, and the merge that set-profile writes. Nothing here
// talks to the relay; every event is read where it lies in its answer.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/registry.h"
#include "nostr/json_walk.h"

namespace korvel::cli::users {

// A profile as printed: an event's content (its JSON value; absent when
// there is none, or when it is no object where an object is wanted) with
// the members `set` over it. The full form is that object ("{}" plus the
// members for none), or a content that is no object as it is; the compact
// form is "display_name" (else "name", else null) and "pubkey" (else
// null), with `with_ownership` also "owner_pubkey", "owned_by_me" and
// "verification" where the full object has them.
void write_profile(nostr::JsonValue content, std::span<const nostr::JsonMember> set,
                   bool with_ownership, OutputFormat format, nostr::JsonWriter& out);

// Key lookup: writes the event's profile when its content is a string
// holding JSON (an object gets "pubkey" set to the event's author, ""
// without one); false, writing nothing, otherwise.
bool write_key_lookup_profile(nostr::JsonValue event, OutputFormat format, nostr::JsonWriter& out);

// Name search: writes the content object (with "pubkey" set) when its
// "display_name", or else its "name", contains `wanted` (the name in ASCII
// lower case) ignoring ASCII case; false otherwise. Content that is no
// object counts as an empty one.
bool write_name_search_profile(nostr::JsonValue event, std::string_view wanted, OutputFormat format,
                               nostr::JsonWriter& out);

// The agent key of one managed-agent record, when it counts: a record of
// `owner` named `name` ignoring ASCII case, with a non-empty first "d"
// tag, whose id and signature verify.
std::optional<std::string> owned_agent_pubkey(nostr::JsonValue event, std::string_view owner,
                                              std::string_view name);
// Sorted, without repeats.
void sort_agent_pubkeys(std::vector<std::string>& keys);

// The owner-scoped profiles picked from the events of a profile answer as
// they are read: each agent's first kind-0 event that it really signed is
// kept (where it lies: the answer must outlive this), the others pass by.
class AgentProfiles {
  public:
    explicit AgentProfiles(const std::vector<std::string>& agent_keys);
    void read(nostr::JsonValue event);
    // One profile per agent key, in the order of the keys: the content of
    // its profile with "pubkey", "verification", "owned_by_me" and, when
    // verified, "owner_pubkey" set; written as one list with a line feed.
    void write(std::string_view resolved_owner, std::string_view effective_owner,
               OutputFormat format, nostr::JsonWriter& out) const;

  private:
    const std::vector<std::string>& keys_;
    std::map<std::string, nostr::JsonValue, std::less<>> found_;
};

// {"pubkey","status","updated_at"} of one presence record, written from
// its text: whom it is about (the first "p" tag with a string value, else
// the author, else ""), its content and its created_at.
void write_presence_entry(nostr::JsonValue record, nostr::JsonWriter& out);

// The four fields set-profile writes.
struct ProfileFields {
    std::optional<std::string> display_name;
    std::optional<std::string> picture;
    std::optional<std::string> about;
    std::optional<std::string> nip05;
};

// The string members of the caller's current profile that set-profile
// carries over, from the answer to its profile query: the first event's
// content object; none (not an array, no event, content that is not a JSON
// object) leaves them absent. The walker's error when the answer is not
// JSON.
struct CurrentProfile {
    std::optional<std::string> display_name;
    std::optional<std::string> name;
    std::optional<std::string> picture;
    std::optional<std::string> about;
    std::optional<std::string> nip05;
};
std::expected<CurrentProfile, std::string> current_profile_from_answer(std::string_view body);

// Each given field wins; otherwise the current string value ("display_name"
// falls back to the current "name").
ProfileFields merge_profile(const CurrentProfile& current, const ProfileFields& given);

}  // namespace korvel::cli::users
