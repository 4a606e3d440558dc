// How the notes commands find what they act on: an author from "me", a key
// or a display name; the newest version of one note; a slug across authors.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/notes/records.h"
#include "client/error.h"
#include "nostr/event.h"
#include "nostr/hash.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::notes {

// "me" (exactly) is the run's own key, 64 hex digits a key, anything else a
// display name looked up among at most 100 profiles.
std::expected<nostr::Bytes32, CliError> resolve_author(const KorvelClient& client,
                                                       std::string_view author);

// Pure half of the display-name lookup: whether the profile's display_name
// (or, without that key, its name) equals the argument folded to ASCII lower
// case. Content that is not one JSON value never matches.
bool profile_name_matches(std::string_view content, std::string_view folded_name);

// The newest version the relay returns for the coordinate (limit 1), as
// read: plain reads do not verify.
std::expected<std::optional<NoteSnapshot>, CliError> fetch_by_coord(const KorvelClient& client,
                                                                    const NoteCoord& coord);

// The run's own note with this slug, when it is about to be edited or
// deleted: only a kind-30023 event by our key whose slug is right and whose
// id and signature verify counts, so a relay cannot make us carry forged
// fields into a version we sign.
std::expected<std::optional<NoteSnapshot>, CliError> fetch_own_note(const KorvelClient& client,
                                                                    std::string_view slug);

// The argument check of `notes get`.
std::expected<void, CliError> validate_get_args(bool naddr, bool name, bool author, bool latest);

// `notes get --name` without `--author`: the one note with this slug among
// at most 50, or with `latest` the newest of several.
std::expected<NoteSnapshot, CliError> find_across_authors(const KorvelClient& client,
                                                          std::string_view slug, bool latest);

// Stable, newest created_at first; equal times keep the relay's order.
void sort_snapshots_newest_first(std::vector<NoteSnapshot>& notes);

// "  <pubkey> <created_at> <title or (untitled)>\n" per note.
std::string format_note_candidates(const std::vector<NoteSnapshot>& notes);

}  // namespace korvel::cli::notes
