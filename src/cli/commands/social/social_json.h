// The social group's input readers: the contact entries of set-contacts and
// the tags of set-list (both JSON typed by the user), and the list kinds.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "nostr/event.h"
#include "sdk/profile.h"

namespace korvel::cli::social {

// A JSON array of {"pubkey": string, "relay_url": string|null,
// "petname": string|null} objects; other keys are ignored, a known key given
// twice, a missing pubkey or a value of another type are refused. User
// "invalid contacts JSON: {}".
std::expected<std::vector<sdk::Contact>, CliError> parse_contacts_json(std::string_view text);

// A JSON array of arrays of strings, each inner array one tag. User "invalid
// tags JSON: {}" for other JSON, User "invalid tag []: Empty tag" for an
// empty inner array.
std::expected<nostr::Tags, CliError> parse_tags_json(std::string_view text);

// 10000-10003, 30000 and 30003; User "unsupported social list kind {}; ...".
std::expected<void, CliError> validate_social_list_kind(std::uint32_t kind);

// Kinds 30000 and 30003, which need a "d" tag.
bool is_parameterized_list_kind(std::uint32_t kind);

// True when some tag is named exactly "d" (its value is not looked at).
bool has_d_tag(const nostr::Tags& tags);

}  // namespace korvel::cli::social
