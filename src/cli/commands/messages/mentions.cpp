/*
 * Works out which keys a message mentions and refuses the send when one of them is not a channel
 * member. Control runs from resolve_message_mentions at the end: it parses the explicit values
 * without the relay, strips code from the text, extracts the URIs, and then lets
 * resolve_content_mentions fetch the member list and, when the text has an "@", the members'
 * profiles. The three sources are merged and compared with the member list as plain strings, so
 * the keys parsed here are first written in the one form nostr::to_hex gives. Nothing is kept
 * between calls, and the first failing stage ends the work with its error.
 */
#include "cli/commands/messages/mentions.h"

#include <algorithm>
#include <cctype>

#include "cli/commands/messages/lookup.h"
#include "client/answer.h"
#include "client/client.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/keys.h"
#include "nostr/nip19.h"
#include "sdk/checks.h"
#include "sdk/checks_unicode.h"
#include "sdk/kinds.h"
#include "sdk/mentions.h"

namespace korvel::cli::messages {

namespace {

using nlohmann::json;

// A linear scan. In missing_members the list searched for is already held to kMaxMessageMentions
// keys, so the cost there grows only with the size of the channel.
bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Keeps the place of the first occurrence, which gives the merged list its order: a later repeat
// changes nothing.
void append_unique(std::vector<std::string>& list, const std::string& value) {
    if (!contains(list, value)) list.push_back(value);
}

// Shared by the two places in resolve_names_to_pubkeys that find no key for a name, so both give
// the same advice.
CliError no_member_named(const std::string& name) {
    return CliError::user(
        "mention '@" + name +
        "' does not match a current channel member; retry with --mention <pubkey>");
}

// The name a profile event contributes: display_name when that key is
// present, else name; it must be a non-empty string.
std::optional<std::string> profile_name(nostr::JsonValue event) {
    const EventFields fields = read_event_fields(event);
    // build_profile_names dereferences the pubkey string without a test of its own and relies on
    // this one. Weakening it would make that dereference read an empty optional.
    if (!fields.pubkey.is_string() || !fields.content.is_string()) return std::nullopt;
    std::string scratch;
    // A profile's content is JSON text inside a JSON string, so it needs a second parse. scratch
    // is declared before profile and so outlives it, in case the parsed value points into that
    // buffer.
    auto profile = nostr::check_json(fields.content.string(scratch));
    if (!profile || !profile->is_object()) return std::nullopt;
    nostr::JsonValue name = profile->member("display_name");
    // The fallback depends on the key, not on its value: {"display_name": "", "name": "Bob"}
    // contributes no name at all, because the empty display_name is taken and then refused below.
    if (!name.present()) name = profile->member("name");
    auto text = name.string();
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Whether `name` could be what an "@" of the text names: it follows an "@"
// that starts a word, ASCII letters compared without case. A name that
// nowhere does can neither be found in the text nor be looked up for a word
// found there, so a channel of many members keeps only the few names its
// message may mean.
bool named_after_at(std::string_view text, std::string_view name) {
    // Tries each "@" in turn, since a name may follow a later one when the first belongs to
    // something else.
    for (std::size_t at = text.find('@'); at != std::string_view::npos;
         at = text.find('@', at + 1)) {
        // The "@" of "bob@example" is passed over because a letter stands before it. The cast is
        // needed because isspace is undefined for negative values, which the bytes of UTF-8 text
        // can be where char is signed.
        if (at > 0 && !std::isspace(static_cast<unsigned char>(text[at - 1]))) continue;
        const std::string_view rest = text.substr(at + 1);
        // Only a prefix is compared, so this is a coarse sieve: for "@Alicia" the name "Ali"
        // passes too. Which name the text really means is left to extract_at_mentions_with_known.
        // The size test rejects a name longer than the text that remains.
        if (rest.size() >= name.size() &&
            sdk::lower_ascii(rest.substr(0, name.size())) == sdk::lower_ascii(name))
            return true;
    }
    return false;
}

// One filter's answer, checked; any failure (of the query, or an answer
// that is not a JSON array) is absent, for which the caller has its own
// message.
std::optional<CheckedAnswer> fetch_strictly(const KorvelClient& client, json filter) {
    // Moved, not copied: a filter naming every member is as large as the list.
    std::vector<json> filters;
    filters.push_back(std::move(filter));
    auto answer = client.query_multi(std::move(filters));
    if (!answer) return std::nullopt;
    auto checked = CheckedAnswer::check(std::move(*answer));
    if (!checked || !checked->root().is_array()) return std::nullopt;
    return std::move(*checked);
}

}  // namespace

// Stops at the first value that does not parse and quotes it as typed, before trimming. It needs
// no relay, so a mistyped key is reported before a query is made.
std::expected<std::vector<std::string>, CliError> normalize_explicit_mentions(
    const std::vector<std::string>& values) {
    std::vector<std::string> keys;
    for (const std::string& value : values) {
        auto key = nostr::parse_public_key(sdk::unicode::trim(value));
        if (!key) return std::unexpected(CliError::user("invalid --mention pubkey: " + value));
        // Converting to hex before the comparison makes an npub and the hex form of the same key
        // count as one.
        append_unique(keys, nostr::to_hex(*key));
    }
    // Counted after repeats are dropped: 60 values naming 50 different keys pass, 51 different
    // keys are refused.
    if (keys.size() > kMaxMessageMentions) {
        return std::unexpected(CliError::user("too many --mention values (max " +
                                              std::to_string(kMaxMessageMentions) + ")"));
    }
    return keys;
}

// A malformed tag costs only its own entry, never the whole list. Repeated keys are kept, so the
// size of the result can exceed the number of different members.
std::vector<std::string> parse_member_pubkeys(nostr::JsonValue event) {
    std::vector<std::string> members;
    std::string scratch;
    each_tag(read_event_fields(event).tags, [&](const EventTag& tag) {
        // The size is tested before element 1 is looked at, so a bare ["p"] tag is skipped.
        if (tag.size < 2 || !tag.named("p") || !tag.has_string(1)) return;
        const std::string_view text = tag.text(1, scratch);
        if (text.size() != 64) return;
        auto key = nostr::parse_public_key_hex(text);
        if (key) members.push_back(nostr::to_hex(*key));
    });
    return members;
}

ProfileNames build_profile_names(nostr::JsonValue answer, std::string_view text) {
    ProfileNames table;
    each_event(answer, [&](nostr::JsonValue event) {
        auto name = profile_name(event);
        if (!name || !named_after_at(text, *name)) return;
        // Must come before the move of *name below, which leaves the string unspecified. Names
        // that differ only in ASCII case share an entry: "Bob" and "bob" put two keys under "bob",
        // which is how an ambiguous mention shows up later.
        table.keys_by_name[sdk::lower_ascii(*name)].push_back(
            *read_event_fields(event).pubkey.string());
        table.known_names.push_back(std::move(*name));
    });
    return table;
}

// The map is searched for the exact string, so names must arrive lower-cased in the same way as
// the table's keys.
std::expected<std::vector<std::string>, CliError> resolve_names_to_pubkeys(
    const std::vector<std::string>& names, const ProfileNames& table, bool explicit_identity) {
    std::vector<std::string> resolved;
    if (names.empty()) return resolved;
    // Gives what the loop below would give with no entries, where each name has a count of 0:
    // skipped with an explicit identity, otherwise an error for the first name.
    if (table.keys_by_name.empty()) {
        if (explicit_identity) return resolved;
        return std::unexpected(no_member_named(names.front()));
    }
    for (const std::string& name : names) {
        auto entry = table.keys_by_name.find(name);
        const std::size_t count = entry == table.keys_by_name.end() ? 0 : entry->second.size();
        // Exactly one key is accepted in both modes; explicit_identity only decides what happens
        // to the other counts.
        if (count == 1) {
            resolved.push_back(entry->second.front());
            continue;
        }
        if (explicit_identity) continue;
        if (count == 0) return std::unexpected(no_member_named(name));
        // Lists each key the name could stand for, so the user can copy one into --mention.
        std::string candidates;
        for (const std::string& key : entry->second) {
            if (!candidates.empty()) candidates += ", ";
            candidates += key;
        }
        return std::unexpected(CliError::user("mention '@" + name + "' is ambiguous; candidates: " +
                                              candidates + ". Retry with --mention <pubkey>"));
    }
    return resolved;
}

std::expected<std::vector<std::string>, CliError> merge_message_mentions(
    const std::vector<std::string>& explicit_keys, const std::vector<std::string>& uri_keys,
    const std::vector<std::string>& resolved_keys) {
    std::vector<std::string> merged;
    // The order of this list is the order of precedence. Pointers are used so that the vectors are
    // not copied into it.
    for (const auto* list : {&explicit_keys, &uri_keys, &resolved_keys}) {
        for (const std::string& key : *list) append_unique(merged, key);
    }
    // Needed besides the check on explicit values, because the sources add up: 30 explicit, 15 URI
    // and 10 resolved keys, all different, make 55 and are refused, though each source alone is
    // under the limit.
    if (merged.size() > kMaxMessageMentions) {
        // Built step by step: g++ 12 misreads a literal plus a temporary here
        // as an overflow.
        std::string message = "too many unique message mentions (max ";
        message += std::to_string(kMaxMessageMentions);
        message += ')';
        return std::unexpected(CliError::user(std::move(message)));
    }
    return merged;
}

std::vector<std::string> missing_members(const std::vector<std::string>& merged,
                                         const std::vector<std::string>& members) {
    std::vector<std::string> missing;
    for (const std::string& key : merged) {
        // The comparison is by exact string, so a key spelled in another case would be reported as
        // missing.
        if (!contains(members, key)) missing.push_back(key);
    }
    return missing;
}

CliError missing_member_error(std::string_view channel, const std::vector<std::string>& missing) {
    json object;
    // Only the channel is filled in. The key and the role stay as placeholders, since several keys
    // may be missing and the role is the user's choice.
    object["add_member_command"] = "korvel channels add-member --channel " + std::string(channel) +
                                   " --pubkey <pubkey> --role <member|bot>";
    object["message"] =
        "mentioned pubkeys are not channel members; add them explicitly before retrying";
    object["missing_member_pubkeys"] = missing;
    return CliError::user(nostr::json_compact(object));
}

// Values are returned as they stand, repeats included and without a check that they are keys,
// unlike parse_member_pubkeys.
std::vector<std::string> event_mention_pubkeys(const nostr::Event& event) {
    std::vector<std::string> keys;
    for (const auto& tag : event.tags) {
        if (tag.size() >= 2 && tag[0] == "p") keys.push_back(tag[1]);
    }
    return keys;
}

std::optional<std::vector<std::string>> fetch_member_pubkeys(const KorvelClient& client,
                                                             std::string_view channel) {
    // json::array spells out that a single kind and a single channel are still arrays, rather than
    // leaving it to how nested braces are read.
    json filter = {{"kinds", json::array({sdk::kKindMemberList})},
                   {"#d", json::array({std::string(channel)})},
                   {"limit", 1}};
    // The first list is the channel's.
    auto lists = fetch_strictly(client, filter);
    if (!lists) return std::nullopt;
    const nostr::JsonValue list = first_event(lists->root());
    // No list is absent, while a list without valid keys is an empty vector. The caller reports
    // the first as a loading failure; with the second, the mentioned keys turn out to be missing
    // members.
    if (!list.present()) return std::nullopt;
    return parse_member_pubkeys(list);
}

std::expected<ContentMentions, CliError> resolve_content_mentions(const KorvelClient& client,
                                                                  std::string_view channel,
                                                                  std::string_view stripped_text,
                                                                  bool explicit_identity) {
    const bool has_at = stripped_text.find('@') != std::string_view::npos;
    // A message without "@" and without explicit identities needs no relay query here, so it can
    // be sent even when the member list cannot be loaded.
    if (!has_at && !explicit_identity) return ContentMentions{};

    auto members = fetch_member_pubkeys(client, channel);
    if (!members) {
        return std::unexpected(
            CliError::other("could not load channel membership for mention preflight"));
    }
    ContentMentions result{std::move(*members), {}};
    // Without an "@" there are no names to resolve, but the members are still returned for
    // checking the explicit and URI keys.
    if (!has_at) return result;

    // No more profiles than there are members.
    json filter = {{"kinds", json::array({sdk::kKindProfile})},
                   {"authors", result.members},
                   {"limit", result.members.size()}};
    auto profiles = fetch_strictly(client, std::move(filter));
    if (!profiles) {
        return std::unexpected(
            CliError::other("could not load member profiles for mention resolution"));
    }
    // Only the names are kept of the profiles.
    const ProfileNames table = build_profile_names(profiles->root(), stripped_text);
    // The extractor gets the names in their original spelling, while the lookup after it goes
    // through the lower-cased keys of the same table.
    auto names = sdk::mentions::extract_at_mentions_with_known(stripped_text, table.known_names);
    auto resolved = resolve_names_to_pubkeys(names, table, explicit_identity);
    if (!resolved) return std::unexpected(resolved.error());
    result.resolved = std::move(*resolved);
    return result;
}

std::expected<std::vector<std::string>, CliError> resolve_message_mentions(
    const KorvelClient& client, std::string_view channel, std::string_view text,
    const std::vector<std::string>& explicit_values) {
    auto explicit_keys = normalize_explicit_mentions(explicit_values);
    if (!explicit_keys) return std::unexpected(explicit_keys.error());

    // Both the URIs and the @names are read from the stripped text, so one that appears inside a
    // code sample notifies nobody.
    const std::string stripped = sdk::mentions::strip_code_regions(text);
    const auto uri_keys = sdk::mentions::extract_nostr_uris(stripped);
    const bool explicit_identity = !explicit_keys->empty() || !uri_keys.empty();

    auto content = resolve_content_mentions(client, channel, stripped, explicit_identity);
    if (!content) return std::unexpected(content.error());

    auto merged = merge_message_mentions(*explicit_keys, uri_keys, content->resolved);
    if (!merged) return std::unexpected(merged.error());
    // When the member list was not fetched, content->members is empty, but then there are no
    // explicit, URI or resolved keys either, so nothing is reported missing. The shortcut in
    // resolve_content_mentions depends on this: it must not be taken while explicit_identity is
    // set.
    auto missing = missing_members(*merged, content->members);
    if (!missing.empty()) return std::unexpected(missing_member_error(channel, missing));
    return merged;
}

}  // namespace korvel::cli::messages
