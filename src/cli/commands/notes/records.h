// Long-form notes as the notes commands read and print them: one version of
// a note taken out of its kind-30023 event, its coordinate in text and naddr
// form, and the pretty JSON it is shown as.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/output.h"
#include "client/answer.h"
#include "client/error.h"
#include "nostr/event.h"
#include "nostr/hash.h"
#include "nostr/json_walk.h"

namespace korvel::cli::notes {

struct NoteSnapshot {
    std::string id;      // 64 lower-case hex digits
    std::string pubkey;  // 64 lower-case hex digits
    std::uint64_t created_at = 0;
    std::string slug;
    std::string title;
    std::optional<std::string> summary;
    std::vector<std::string> tags;  // the topics ("t"), empty values dropped
    std::optional<std::uint64_t> published_at;
    std::string content;
};

// The note of a NIP-01 event (one CheckedAnswer::check_events read), read
// where it lies: the last "d", "title", "summary" and "published_at" tags
// win; every non-empty "t" adds a topic. Other "expected kind:30023, got {}"
// or "kind:30023 event is missing the required `d` tag".
std::expected<NoteSnapshot, CliError> snapshot_from_event(nostr::JsonValue event);
// The same of the event's members, without its content, which a list
// writes where it lies.
std::expected<NoteSnapshot, CliError> note_head_from_fields(const EventFields& fields);

// The address of a note: kind 30023, its author and its slug.
struct NoteCoord {
    nostr::Bytes32 author{};
    std::string slug;
};
NoteCoord coord_for(const nostr::Bytes32& author, std::string slug);
// "30023:<pubkey hex>:<slug>".
std::string coord_text(const NoteCoord& coord);
// NIP-19 naddr with the records identifier, author and kind, no relays.
std::expected<std::string, nostr::Error> coord_naddr(const NoteCoord& coord);

// Other "failed to encode naddr: {}" when the note's address cannot be
// written (the error of the formats below).
std::expected<void, CliError> check_note_address(const NoteSnapshot& note);

// Pretty JSON (two spaces) of one note, with a line feed. Other "failed to
// encode naddr: {}" when the slug does not fit an naddr.
std::expected<std::string, CliError> format_snapshot_json(const NoteSnapshot& note);
// The note of an event's members as one member of a list: indented two spaces more, no
// line feed, its content copied from the event as it lies where it can be.
std::expected<void, CliError> write_note_list_member(const EventFields& fields,
                                                     nostr::JsonWriter& out);

}  // namespace korvel::cli::notes
