// The mention stage of `messages send`: the people a message notifies come
// from --mention values, "nostr:npub1…" URIs in the text and "@Name" text
// matched against the channel members' profile names; every one of them must
// be a member of the channel.
//
// Supplying any explicit identity (a --mention or a URI) lets unresolved or
// ambiguous @Name text stay plain text; uniquely resolved names still notify.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "nostr/event.h"
#include "nostr/json_walk.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::messages {

// Most keys one message may mention.
inline constexpr std::size_t kMaxMessageMentions = 50;

// Lower-cased profile name -> the keys whose profile carries it, in answer
// order; and every contributing name unchanged, one per profile event.
struct ProfileNames {
    std::map<std::string, std::vector<std::string>> keys_by_name;
    std::vector<std::string> known_names;
};

// The --mention values as lower-case hex keys, repeats once, at most 50.
std::expected<std::vector<std::string>, CliError> normalize_explicit_mentions(
    const std::vector<std::string>& values);

// The valid keys of the "p" tags of a member list event, lower-cased, in
// tag order.
std::vector<std::string> parse_member_pubkeys(nostr::JsonValue event);

// The name table of the kind-0 profile events of an answer, of the names
// that `text` may mean: a name no "@" of the text can start is left out, so
// a channel of many members keeps only the few names its message may mean.
ProfileNames build_profile_names(nostr::JsonValue answer, std::string_view text);

// The keys the @names stand for. With `explicit_identity` set, names that
// match nobody or several members are skipped instead of refused.
std::expected<std::vector<std::string>, CliError> resolve_names_to_pubkeys(
    const std::vector<std::string>& names, const ProfileNames& table, bool explicit_identity);

// Explicit, then URI, then resolved keys, each once; at most 50.
std::expected<std::vector<std::string>, CliError> merge_message_mentions(
    const std::vector<std::string>& explicit_keys, const std::vector<std::string>& uri_keys,
    const std::vector<std::string>& resolved_keys);

// The merged keys that are not in the member list, in merged order.
std::vector<std::string> missing_members(const std::vector<std::string>& merged,
                                         const std::vector<std::string>& members);

// The User error whose message is the compact JSON object telling how to add
// the missing members.
CliError missing_member_error(std::string_view channel, const std::vector<std::string>& missing);

// Element 1 of every "p" tag of at least two elements, in tag order.
std::vector<std::string> event_mention_pubkeys(const nostr::Event& event);

// The channel's member list (kind 39002, "d" = the channel as typed); absent
// when the query fails or finds no list.
std::optional<std::vector<std::string>> fetch_member_pubkeys(const KorvelClient& client,
                                                             std::string_view channel);

// (member list, keys of the @names) for a text already stripped of code.
struct ContentMentions {
    std::vector<std::string> members;
    std::vector<std::string> resolved;
};
std::expected<ContentMentions, CliError> resolve_content_mentions(const KorvelClient& client,
                                                                  std::string_view channel,
                                                                  std::string_view stripped_text,
                                                                  bool explicit_identity);

// The whole stage: the merged mention list of a message, or the error that
// ends the send before anything is uploaded or written.
std::expected<std::vector<std::string>, CliError> resolve_message_mentions(
    const KorvelClient& client, std::string_view channel, std::string_view text,
    const std::vector<std::string>& explicit_values);

}  // namespace korvel::cli::messages
