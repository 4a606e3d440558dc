// A repository's announcement (kind 30617) as the repos commands write it:
// the first version, and every later version rebuilt from the head with
// exactly one change (a channel binding, or the rules of one ref pattern).
// Pure: nothing here reads, signs or sends.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/error.h"
#include "nostr/event.h"
#include "sdk/unsigned_event.h"

namespace korvel::cli::repos {

inline constexpr std::string_view kChannelTagName = "korvel-channel";
// What a rebuild reports when the relay answers "duplicate": a newer head won.
inline constexpr std::string_view kConflictText =
    "repository changed concurrently; fetch the latest rules and retry";

// The one change a rebuild applies.
struct ReplaceRule {
    nostr::Tag tag;  // a whole "korvel-protect" tag
};
struct RemoveRule {
    std::string pattern;
};
struct BindChannel {
    std::string channel;  // kept exactly as typed
};
using AnnouncementChange = std::variant<ReplaceRule, RemoveRule, BindChannel>;

// The second element of the first "d" tag that has one (a bare ["d"] is
// skipped).
std::optional<std::string> repo_id_of(const nostr::Tags& tags);

// A new announcement: the repository id checked first, then the builder's
// tags, then ["korvel-channel", channel] when a channel (a UUID, kept as
// typed) is given. No creation time: signing stamps it.
std::expected<sdk::UnsignedEvent, CliError> build_create_announcement(
    const std::string& repo_id, const std::optional<std::string>& name,
    const std::optional<std::string>& description, const std::vector<std::string>& clone_urls,
    const std::optional<std::string>& web, const std::vector<std::string>& relays,
    const std::optional<std::string>& channel);

// The head rebuilt with `change`: ["d", id] first, the head's other tags in
// their order without "auth" tags and without those the change replaces,
// the change's tag last, the head's content, and a creation time of exactly
// the head's plus one. The whole rule set is checked again.
std::expected<sdk::UnsignedEvent, CliError> build_updated_repo_announcement(
    const nostr::Event& head, const AnnouncementChange& change);

}  // namespace korvel::cli::repos
