// What the notes commands check of the addresses users type, and the two
// events they write: a new version of a note, carrying over what the edit
// leaves out, and its deletion by coordinate.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/notes/records.h"
#include "client/error.h"
#include "sdk/unsigned_event.h"

namespace korvel::cli::notes {

inline constexpr std::size_t kMaxSlugBytes = 80;

// 1 to 80 bytes of a-z 0-9 . _ -; User errors name the first bad character.
std::expected<std::string, CliError> parse_slug(std::string_view text);

// "30023:<pubkey>:<slug>", an naddr, or "nostr:" and an naddr, for kind
// 30023 with a non-empty identifier.
std::expected<NoteCoord, CliError> parse_naddr(std::string_view text);

// What `notes set` asks for: absent fields carry over from `previous`.
struct NoteEdit {
    std::string slug;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::optional<std::vector<std::string>> topics;
    std::string content;
    std::uint64_t now = 0;
};

// The new version at `now`; the publication time stays that of the first
// version. User "--title is required on first publish (NIP-23)".
std::expected<sdk::UnsignedEvent, CliError> build_set_event(
    const std::optional<NoteSnapshot>& previous, const NoteEdit& edit);

// Kind 5 with the one tag ["a", "30023:<pubkey>:<slug>"]: naming one version
// by "e" would leave the note in place.
sdk::UnsignedEvent build_rm_event(const NoteCoord& coord);

}  // namespace korvel::cli::notes
