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

#include "cli/commands/messages/messages.h"
#include "client/error.h"
#include "sdk/kinds.h"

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
nlohmann::json get_filter(const GetOptions& options);
nlohmann::json replies_filter(const ThreadOptions& options);
nlohmann::json root_filter(const ThreadOptions& options);
nlohmann::json search_filter(const SearchOptions& options,
                             const std::optional<std::string>& author_key);
nlohmann::json profile_lookup_filter(std::string_view name);

// (public key, label) of each kind-0 profile whose display_name or name
// equals `name` ignoring ASCII case; sorted by key then label, repeats dropped.
using ProfileMatch = std::pair<std::string, std::string>;
// The answer to the profile look-up is read so: one that is not a JSON
// array has no profiles.
std::vector<ProfileMatch> match_profiles_by_name(std::string_view answer, std::string_view name);

// The one key of the matches for `name`, or the no-match or ambiguity error.
std::expected<std::string, CliError> pick_profile_match(const std::vector<ProfileMatch>& matches,
                                                        std::string_view name);

}  // namespace korvel::cli::messages
