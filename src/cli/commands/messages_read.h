// The reading commands of the `messages` group (get, thread, search) and the
// pure pieces they are made of: the filters, the order of the events, the
// printed shape and the author lookup by profile name.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands/messages.h"
#include "cli/commands/write_common.h"
#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"
#include "sdk/kinds.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::messages {

// The kinds each reading command asks for, in the order they are sent.
inline const std::vector<std::uint64_t> kGetKinds = {sdk::kKindMessage, sdk::kKindListedMessage,
                                                     sdk::kKindDiffMessage, sdk::kKindForumPost,
                                                     sdk::kKindForumComment};
inline const std::vector<std::uint64_t> kThreadKinds = {sdk::kKindMessage, sdk::kKindListedMessage,
                                                        sdk::kKindEdit, sdk::kKindDiffMessage,
                                                        sdk::kKindForumComment};
inline const std::vector<std::uint64_t> kSearchKinds = {
    sdk::kKindMessage, sdk::kKindListedMessage, sdk::kKindForumPost, sdk::kKindForumComment};

// The numbers of a "--kinds" text split at commas; pieces that are blank, a
// lone sign or not an unsigned 64-bit decimal are skipped. Order and repeats
// are kept.
std::vector<std::uint64_t> parse_kinds(std::string_view text);

// The filters sent, with the commands' defaults and caps applied. Ids and
// channels go in exactly as typed.
nlohmann::json get_filter(const Get& options);
nlohmann::json replies_filter(const Thread& options);
nlohmann::json root_filter(const Thread& options);
nlohmann::json search_filter(const Search& options, const std::optional<std::string>& author_key);
nlohmann::json profile_lookup_filter(std::string_view name);

// The events of a /query answer; anything but a JSON array is no events.
using cli::events_or_empty;

// Stable sorts by created_at (a non-negative integer, else 0).
void sort_oldest_first(std::vector<nlohmann::json>& events);
void sort_newest_first(std::vector<nlohmann::json>& events);

// The text to print for a normalised event list: unchanged for json,
// {content, created_at, id} rows for compact.
std::string format_events(std::string_view normalized, OutputFormat format);

// (public key, label) of each kind-0 profile whose display_name or name
// equals `name` ignoring ASCII case; sorted by key then label, repeats dropped.
using ProfileMatch = std::pair<std::string, std::string>;
std::vector<ProfileMatch> match_profiles_by_name(const std::vector<nlohmann::json>& profiles,
                                                 std::string_view name);

// The one key of the matches for `name`, or the no-match or ambiguity error.
std::expected<std::string, CliError> pick_profile_match(const std::vector<ProfileMatch>& matches,
                                                        std::string_view name);

std::expected<void, CliError> cmd_get_messages(const Get& options, const KorvelClient& client,
                                               OutputFormat format, Output& out);
std::expected<void, CliError> cmd_get_thread(const Thread& options, const KorvelClient& client,
                                             OutputFormat format, Output& out);
std::expected<void, CliError> cmd_search(const Search& options, const KorvelClient& client,
                                         OutputFormat format, Output& out);

}  // namespace korvel::cli::messages
