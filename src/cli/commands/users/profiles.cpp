/*
 * Turns relay events into printed profiles and presence entries, and works out which fields a
 * profile update keeps. An event's content is a string that itself holds JSON, so content_value
 * decodes it first; the profile writers then lay computed members over that value and finish in
 * write_profile. AgentProfiles needs its read calls before write, which reports "missing_profile"
 * for a valid key that has no event by then. Decoded values can lie in a local scratch string,
 * which has to live until the output is written.
 */
#include "cli/commands/users/profiles.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "cli/commands/channels/agent_records.h"
#include "cli/commands/users/verification.h"
#include "cli/event_output.h"
#include "client/answer.h"
#include "nostr/event.h"
#include "nostr/nip19.h"
#include "sdk/checks.h"
#include "sdk/profile.h"

namespace korvel::cli::users {

namespace {

// The relay may answer anything: an event counts only when its id is the
// hash of its fields and its signature is its author's.
bool authentic(nostr::JsonValue event) {
    auto parsed = read_event(event);
    return parsed && nostr::verify_event(*parsed);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The content of an event as a JSON value, read where `scratch` holds it
// decoded: absent when it is not a string holding JSON.
nostr::JsonValue content_value(nostr::JsonValue event, std::string& scratch) {
    const nostr::JsonValue content = read_event_fields(event).content;
    if (!content.is_string()) return {};
    // The returned value reads from `scratch`, so a caller must leave that buffer alone while
    // using the result; name search keeps a second buffer for the names.
    const std::string_view text = content.string(scratch);
    auto value = nostr::check_json(text);
    return value ? *value : nostr::JsonValue();
}

std::string author_of(nostr::JsonValue event) {
    return read_event_fields(event).pubkey.string().value_or("");
}

// The member of a full profile: one set over the content, else the
// content's own (written as it is), else absent.
bool write_member(nostr::JsonValue content, std::span<const nostr::JsonMember> set,
                  std::string_view name, nostr::JsonWriter& out) {
    // Searched from the back, so the last of several members with one name wins: {"a",1},{"a",2}
    // writes 2. The text goes out raw and must already be JSON.
    for (auto it = set.rbegin(); it != set.rend(); ++it) {
        if (it->name != name) continue;
        out.put(it->json);
        return true;
    }
    const nostr::JsonValue own = content.member(name);
    if (!own.present()) return false;
    nostr::write_json(own, out);
    return true;
}

// Looks in the same two places as write_member, so true here means that write_member will write a
// value.
bool has_member(nostr::JsonValue content, std::span<const nostr::JsonMember> set,
                std::string_view name) {
    return std::ranges::any_of(set, [name](const auto& m) { return m.name == name; }) ||
           content.member(name).present();
}

}  // namespace

void write_profile(nostr::JsonValue content, std::span<const nostr::JsonMember> set,
                   bool with_ownership, OutputFormat format, nostr::JsonWriter& out) {
    const bool object = !content.present() || content.is_object();
    if (format == OutputFormat::Json) {
        if (object) return nostr::write_json_object(content, set, {}, out);
        return nostr::write_json(content, out);
    }
    if (!object) return out.put(R"({"display_name":null,"pubkey":null})");
    out.put("{\"display_name\":");
    // write_member writes nothing when it returns false, so the chain puts out exactly one value.
    // Presence decides, not content: {"display_name":"","name":"Bo"} prints "" and does not fall
    // back to "Bo".
    if (!write_member(content, set, "display_name", out) &&
        !write_member(content, set, "name", out))
        out.put("null");
    // The rest in the order of their names.
    for (const std::string_view name : {"owned_by_me", "owner_pubkey", "pubkey", "verification"}) {
        const bool ownership = name != "pubkey";
        // The three ownership members are left out when not wanted or not there; "pubkey" skips
        // this test, so it alone can reach the null below.
        if (ownership && !(with_ownership && has_member(content, set, name))) continue;
        out.put(",\"");
        out.put(name);
        out.put("\":");
        if (!write_member(content, set, name, out)) out.put("null");
    }
    out.put('}');
}

bool write_key_lookup_profile(nostr::JsonValue event, OutputFormat format, nostr::JsonWriter& out) {
    std::string scratch;
    const nostr::JsonValue content = content_value(event, scratch);
    if (!content.present()) return false;
    const std::string author = nostr::json_string_text(author_of(event));
    // Set over the content, so an object that names some other "pubkey" is still printed with the
    // event's author.
    const std::array<nostr::JsonMember, 1> set{{{"pubkey", author}}};
    write_profile(content,
                  content.is_object() ? std::span<const nostr::JsonMember>(set)
                                      : std::span<const nostr::JsonMember>(),
                  false, format, out);
    return true;
}

bool write_name_search_profile(nostr::JsonValue event, std::string_view wanted, OutputFormat format,
                               nostr::JsonWriter& out) {
    std::string scratch;
    nostr::JsonValue content = content_value(event, scratch);
    if (!content.is_object()) content = {};
    std::string name_scratch;
    const nostr::JsonValue display_name = content.member("display_name");
    const nostr::JsonValue plain_name = content.member("name");
    // Only the profile's side is lowered here: `wanted` "ali" matches "Malik". An empty `wanted`
    // is found in any text and so matches every event. The two tests can share name_scratch
    // because || finishes the first before the second refills it.
    const bool matches = contains(sdk::lower_ascii(display_name.string(name_scratch)), wanted) ||
                         contains(sdk::lower_ascii(plain_name.string(name_scratch)), wanted);
    if (!matches) return false;
    const std::string author = nostr::json_string_text(author_of(event));
    const std::array<nostr::JsonMember, 1> set{{{"pubkey", author}}};
    write_profile(content, set, true, format, out);
    return true;
}

std::optional<std::string> owned_agent_pubkey(nostr::JsonValue event, std::string_view owner,
                                              std::string_view name) {
    if (!channels::is_owned_record(event, sdk::kKindManagedAgent, owner)) return std::nullopt;
    std::string scratch;
    const nostr::JsonValue content = content_value(event, scratch);
    if (!content.present()) return std::nullopt;
    const nostr::JsonValue agent_name = content.member("name");
    std::string name_scratch;
    if (!agent_name.is_string() ||
        !sdk::equal_ignoring_ascii_case(agent_name.string(name_scratch), name))
        return std::nullopt;
    std::string key = first_tag_value(read_event_fields(event).tags, "d");
    // The signature is checked last, only for a record that has passed the owner, name and tag
    // tests, but always before the key is returned.
    if (key.empty() || !authentic(event)) return std::nullopt;
    return key;
}

void sort_agent_pubkeys(std::vector<std::string>& keys) {
    // std::unique drops only neighbouring repeats, so the sort must come first: b,a,b becomes
    // a,b,b and then a,b.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Keeps a reference, not a copy: the vector must outlive this object, and changing it between read
// and write changes what is listed.
AgentProfiles::AgentProfiles(const std::vector<std::string>& agent_keys) : keys_(agent_keys) {}

void AgentProfiles::read(nostr::JsonValue event) {
    // The agent's profile is its first kind-0 event that it really signed;
    // a copy of its attestation in anyone else's event is not.
    const EventFields fields = read_event_fields(event);
    std::string scratch;
    const std::string_view author = fields.pubkey.string(scratch);
    // Authors already found or not asked for are dropped before the costly signature check. An
    // event that fails that check leaves no entry, so a later genuine one by the same author is
    // still taken.
    if (found_.contains(author) || std::ranges::find(keys_, author) == keys_.end()) return;
    if (non_negative(fields.kind) == sdk::kKindProfile && authentic(event))
        found_.emplace(std::string(author), event);
}

void AgentProfiles::write(std::string_view resolved_owner, std::string_view effective_owner,
                          OutputFormat format, nostr::JsonWriter& out) const {
    out.put('[');
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const std::string& key = keys_[i];
        const auto found = found_.find(key);
        const nostr::JsonValue* profile = found != found_.end() ? &found->second : nullptr;
        std::string status;
        // The key's form is tested first, so a malformed key is not reported as a missing profile.
        // A found profile was authenticated in read, as owner_verification requires of its caller.
        if (!nostr::parse_public_key(key)) {
            status = "invalid_agent_pubkey";
        } else if (profile == nullptr) {
            status = "missing_profile";
        } else {
            status = owner_verification(*profile, resolved_owner);
        }
        std::string scratch;
        nostr::JsonValue content =
            profile != nullptr ? content_value(*profile, scratch) : nostr::JsonValue();
        if (!content.is_object()) content = {};
        const bool verified = status == "verified";
        const std::string pubkey = nostr::json_string_text(key);
        const std::string verification = nostr::json_string_text(status);
        const std::string owner = nostr::json_string_text(resolved_owner);
        // These three replace members of the same name in the content, so a profile cannot declare
        // itself verified. "owned_by_me" needs both tests: an agent verified for owner A, listed
        // with B as the effective owner, gets "verified" but false.
        std::vector<nostr::JsonMember> set = {
            {"pubkey", pubkey},
            {"verification", verification},
            {"owned_by_me", verified && resolved_owner == effective_owner ? "true" : "false"},
        };
        if (verified) set.push_back({"owner_pubkey", owner});
        if (i > 0) out.put(',');
        write_profile(content, set, true, format, out);
    }
    out.put("]\n");
}

void write_presence_entry(nostr::JsonValue record, nostr::JsonWriter& out) {
    const EventFields fields = read_event_fields(record);
    nostr::JsonValue subject;
    // Returning true goes on to the next tag, false stops. A "p" tag without a string value is
    // passed over: [["p"],["p","ab"]] gives "ab".
    each_tag(fields.tags, [&subject](const EventTag& tag) {
        if (!tag.named("p") || !tag.has_string(1)) return true;
        subject = tag.values[1];
        return false;
    });
    if (!subject.present() && fields.pubkey.is_string()) subject = fields.pubkey;
    out.put("{\"pubkey\":");
    write_text_member(subject, out);
    out.put(",\"status\":");
    write_text_member(fields.content, out);
    out.put(",\"updated_at\":");
    out.put_unsigned(unsigned_or_zero(fields.created_at));
    out.put('}');
}

std::expected<CurrentProfile, std::string> current_profile_from_answer(std::string_view body) {
    auto answer = nostr::check_json(body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The first event as it comes: the query asked for the caller's own
    // newest profile only.
    CurrentProfile current;
    std::string scratch;
    const nostr::JsonValue content = content_value(first_event(*answer), scratch);
    // Only an answer that is not JSON is an error; unusable content returns an empty result, and
    // merge_profile then has just the given fields to work with.
    if (!content.is_object()) return current;
    current.display_name = content.member("display_name").string();
    current.name = content.member("name").string();
    current.picture = content.member("picture").string();
    current.about = content.member("about").string();
    current.nip05 = content.member("nip05").string();
    return current;
}

ProfileFields merge_profile(const CurrentProfile& current, const ProfileFields& given) {
    ProfileFields merged;
    // Presence is what counts, so a given "" replaces the current text instead of keeping it. With
    // nothing given, no current display_name and a current name "Bo", the merged display_name is
    // "Bo".
    merged.display_name = given.display_name
                              ? given.display_name
                              : (current.display_name ? current.display_name : current.name);
    merged.picture = given.picture ? given.picture : current.picture;
    merged.about = given.about ? given.about : current.about;
    merged.nip05 = given.nip05 ? given.nip05 : current.nip05;
    return merged;
}

}  // namespace korvel::cli::users
