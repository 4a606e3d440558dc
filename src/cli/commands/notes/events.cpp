/*
 * Checks the note addresses users type and builds the unsigned events that publish or delete a
 * note. Parsing ends in a plain slug, a coordinate or a user error. Building only combines values
 * it is given: the caller fetches the earlier version beforehand, and signs and sends the result
 * afterwards.
 */
#include "cli/commands/notes/events.h"

#include "nostr/hex.h"
#include "nostr/nip19.h"
#include "sdk/checks.h"
#include "sdk/checks_unicode.h"
#include "sdk/kinds.h"
#include "sdk/note.h"
#include "sdk/project.h"

namespace korvel::cli::notes {

namespace {

bool slug_char(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'.' || c == U'_' ||
           c == U'-';
}

}  // namespace

std::expected<std::string, CliError> parse_slug(std::string_view text) {
    if (text.empty()) return std::unexpected(CliError::user("slug cannot be empty"));
    // Counts bytes and runs before any decoding, so 41 two-byte letters (82 bytes) are refused for
    // length, not for their characters.
    if (text.size() > kMaxSlugBytes) {
        return std::unexpected(CliError::user("slug too long (" + std::to_string(text.size()) +
                                              " > " + std::to_string(kMaxSlugBytes) + " chars)"));
    }
    // Arguments are valid UTF-8 (the frame refuses anything else).
    for (std::size_t pos = 0; pos < text.size();) {
        // Steps by whole code points, so the error can quote the character as typed instead of one
        // byte of it.
        const auto step = sdk::unicode::decode(text, pos);
        pos += step.length;
        if (!slug_char(step.code)) {
            return std::unexpected(CliError::user("slug contains invalid character " +
                                                  sdk::quoted_char(step.code) +
                                                  "; allowed: a-z 0-9 - _ ."));
        }
    }
    return std::string(text);
}

std::expected<NoteCoord, CliError> parse_naddr(std::string_view text) {
    auto address = nostr::parse_coordinate(text);
    if (!address) {
        return std::unexpected(
            CliError::user("invalid naddr/coordinate: " + address.error().message));
    }
    if (address->kind != sdk::kKindLongFormNote) {
        return std::unexpected(CliError::user("coordinate kind is " +
                                              std::to_string(address->kind) + ", expected " +
                                              std::to_string(sdk::kKindLongFormNote)));
    }
    if (address->identifier.empty())
        return std::unexpected(CliError::user("kind:30023 coordinate is missing its d-tag/slug"));
    // The identifier does not go through parse_slug, so a coordinate can still name a note whose d
    // tag has capitals or is longer than 80 bytes.
    return coord_for(address->author, std::move(address->identifier));
}

std::expected<sdk::UnsignedEvent, CliError> build_set_event(
    const std::optional<NoteSnapshot>& previous, const NoteEdit& edit) {
    sdk::LongFormNote note;
    // Tests presence, not content: an empty title counts as given and clears the old one.
    if (edit.title) {
        note.title = *edit.title;
    } else if (previous) {
        note.title = previous->title;
    } else {
        return std::unexpected(CliError::user("--title is required on first publish (NIP-23)"));
    }
    note.summary = edit.summary ? edit.summary : previous ? previous->summary : std::nullopt;
    // A present but empty list removes the topics; only an absent one carries them over.
    if (edit.topics) {
        note.topics = *edit.topics;
    } else if (previous) {
        note.topics = previous->tags;
    }
    // A note first published at 100 and edited at 500 gets published_at 100 and created_at 500.
    note.published_at =
        previous && previous->published_at ? *previous->published_at : edit.now;
    note.slug = edit.slug;
    note.content = edit.content;
    note.created_at = edit.now;
    return sdk::build_long_form_note(note);
}

sdk::UnsignedEvent build_rm_event(const NoteCoord& coord) {
    // The slug was checked and the key is 32 bytes, so the builder's checks
    // (an addressable kind, 64 hex digits, a non-empty d) always pass.
    auto event = sdk::build_delete_addressable(sdk::kKindLongFormNote,
                                               nostr::to_hex(coord.author), coord.slug);
    // Taken without a check on the strength of the above, so callers must pass a coordinate with a
    // non-empty slug.
    return std::move(*event);
}

}  // namespace korvel::cli::notes
