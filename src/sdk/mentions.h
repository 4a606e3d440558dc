// Finding the people a message text mentions: "nostr:npub1..." identifiers
// and "@name" mentions, outside code regions. Pure, never fails.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::sdk::mentions {

// Public keys (64 lower-case hex digits) of the "nostr:npub1" identifiers,
// in first-seen order without duplicates; undecodable ones are skipped.
std::vector<std::string> extract_nostr_uris(std::string_view text);

// The text with each fenced code region and each inline code span replaced
// by one space.
std::string strip_code_regions(std::string_view text);

// Lower-case names of "@" mentions, in first-seen order without duplicates.
// Known names (which may hold spaces) are preferred, longest first, over the
// plain token of letters, digits, ".", "_" and "-".
std::vector<std::string> extract_at_mentions_with_known(std::string_view text,
                                                        std::span<const std::string> known_names);

}  // namespace korvel::sdk::mentions
