/*
 * Turns an author argument or a slug into a key or a note by sending the relay one filter and
 * choosing among the events it returns. The queries share a helper that checks the whole answer
 * before any event in it is read. Event values are used while their answer is still in scope, and
 * what leaves is a key or a snapshot. For a single coordinate, a missing note is an empty optional
 * and errors are kept for failures; the search across authors reports a missing note as an error
 * itself.
 */
#include "cli/commands/notes/lookup.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "client/answer.h"
#include "client/client.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/keys.h"
#include "sdk/checks.h"
#include "sdk/kinds.h"

namespace korvel::cli::notes {

namespace {

constexpr int kProfileSearchLimit = 100;
constexpr int kCrossAuthorLimit = 50;

// Changes only A to Z and leaves other bytes alone, so "ÉVA" becomes "Éva". Both sides of a
// comparison have to be folded this way to match.
std::string fold_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The answer of one filter, every element a NIP-01 event.
std::expected<CheckedAnswer, CliError> query_one(const KorvelClient& client,
                                                 const nlohmann::json& filter) {
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    auto answer = CheckedAnswer::check_events(std::move(*body));
    if (!answer)
        return std::unexpected(
            CliError::other("failed to parse relay response: " + answer.error()));
    return std::move(*answer);
}

// The events of an answer newest first; equal times keep the relay's order.
std::vector<nostr::JsonValue> newest_first(std::vector<nostr::JsonValue> events) {
    std::ranges::stable_sort(events, std::ranges::greater{}, [](nostr::JsonValue event) {
        return unsigned_or_zero(read_event_fields(event).created_at);
    });
    return events;
}

// Kind, author and d tag together name one addressable note. The limit is only a request to the
// relay, so both callers still choose among whatever comes back.
nlohmann::json coord_filter(const std::string& author_hex, const std::string& slug) {
    return {{"#d", {slug}},
            {"authors", {author_hex}},
            {"kinds", {sdk::kKindLongFormNote}},
            {"limit", 1}};
}

}  // namespace

bool profile_name_matches(std::string_view content, std::string_view folded_name) {
    auto profile = nostr::check_json(content);
    if (!profile || !profile->is_object()) return false;
    // The presence of display_name decides, not its content: a profile with an empty display_name
    // and the name "bob" does not match "bob".
    nostr::JsonValue pick = profile->member("display_name");
    if (!pick.present()) pick = profile->member("name");
    std::string scratch;
    return fold_ascii(pick.string(scratch)) == folded_name;
}

std::expected<nostr::Bytes32, CliError> resolve_author(const KorvelClient& client,
                                                       std::string_view author) {
    // Only this spelling is special; "Me" goes on to the display-name search.
    if (author == "me") return client.keys().public_key();
    // An argument of this shape is settled here: if it is no valid key the command fails, and it
    // is never tried as a display name.
    if (author.size() == 64 && nostr::is_hex(author)) {
        auto key = nostr::parse_public_key_hex(author);
        if (!key) return std::unexpected(CliError::user("invalid pubkey: " + key.error().message));
        return *key;
    }
    // The relay's search only narrows the field. Each profile it returns is compared again below,
    // and a match counts as unique only among the profiles returned.
    nlohmann::json filter = {{"kinds", {sdk::kKindProfile}},
                             {"limit", kProfileSearchLimit},
                             {"search", std::string(author)}};
    const std::string folded = fold_ascii(author);
    std::size_t matches = 0;
    std::string first_match;  // its author
    auto answer = query_one(client, filter);
    if (!answer) return std::unexpected(answer.error());
    std::string scratch;
    // Goes on counting after the first match, because the total decides between the three outcomes
    // below and appears in the error.
    each_event(answer->root(), [&](nostr::JsonValue event) {
        const EventFields fields = read_event_fields(event);
        if (!profile_name_matches(fields.content.string(scratch), folded)) return;
        if (matches++ == 0) first_match = fields.pubkey.string().value_or("");
    });
    if (matches == 0) {
        return std::unexpected(CliError::user("no user found with display_name " +
                                              sdk::quoted(author) +
                                              "; pass a 64-hex pubkey or \"me\""));
    }
    // For "Alice", profiles named "alice" and "ALICE" both match while "alice b" does not, so the
    // count is 2 and the user has to give a key.
    if (matches > 1) {
        return std::unexpected(CliError::user(std::to_string(matches) +
                                              " users match display_name " + sdk::quoted(author) +
                                              "; disambiguate with --author <hex-pubkey>"));
    }
    // A matching profile without a readable pubkey left an empty string here, which ends in this
    // error.
    auto key = nostr::from_hex32(first_match);
    if (!key) return std::unexpected(CliError::user("invalid pubkey: " + key.error().message));
    return *key;
}

std::expected<std::optional<NoteSnapshot>, CliError> fetch_by_coord(const KorvelClient& client,
                                                                    const NoteCoord& coord) {
    auto answer = query_one(client, coord_filter(nostr::to_hex(coord.author), coord.slug));
    if (!answer) return std::unexpected(answer.error());
    std::vector<nostr::JsonValue> events;
    each_event(answer->root(), [&events](nostr::JsonValue event) { events.push_back(event); });
    // Sorting keeps the choice right even if the relay sends more than the one event asked for.
    events = newest_first(std::move(events));
    if (events.empty()) return std::optional<NoteSnapshot>();
    // Only the newest event is tried. If it does not read as a note the call fails, and no older
    // event takes its place.
    auto note = snapshot_from_event(events.front());
    if (!note) return std::unexpected(note.error());
    return std::optional<NoteSnapshot>(std::move(*note));
}

std::expected<std::optional<NoteSnapshot>, CliError> fetch_own_note(const KorvelClient& client,
                                                                    std::string_view slug) {
    const std::string own = client.keys().public_key_hex();
    auto answer = query_one(client, coord_filter(own, std::string(slug)));
    if (!answer) return std::unexpected(answer.error());
    // Our own notes of this slug, newest first; only as many are verified
    // as it takes to find a genuine one.
    std::vector<nostr::JsonValue> candidates;
    std::string scratch;
    each_event(answer->root(), [&](nostr::JsonValue event) {
        const EventFields fields = read_event_fields(event);
        // The filter asked for this kind and author already, but the answer is not taken at its
        // word. These comparisons and the slug check below come first because they cost far less
        // than verifying a signature.
        if (fields.kind.as_unsigned() != sdk::kKindLongFormNote ||
            fields.pubkey.string(scratch) != own)
            return;
        auto note = snapshot_from_event(event);
        // An event that does not read as a note is dropped here without an error, unlike in
        // fetch_by_coord.
        if (note && note->slug == slug) candidates.push_back(event);
    });
    // With candidates at 300, 200 and 100, of which the one at 300 fails to verify, the note at
    // 200 is returned and the one at 100 is never verified.
    for (nostr::JsonValue candidate : newest_first(std::move(candidates))) {
        auto event = read_event(candidate);
        if (!event || !nostr::verify_event(*event)) continue;
        auto note = snapshot_from_event(candidate);
        if (!note) return std::unexpected(note.error());
        return std::optional<NoteSnapshot>(std::move(*note));
    }
    // Events that all failed the checks look the same to the caller as no events: run_set then
    // treats the edit as a first publish, and run_rm reports that there is nothing to delete.
    return std::optional<NoteSnapshot>();
}

std::expected<void, CliError> validate_get_args(bool naddr, bool name, bool author, bool latest) {
    // Equal flags mean both or neither were given, so past this line exactly one is set. run_get
    // relies on that when it reads the name without testing it.
    if (naddr == name)
        return std::unexpected(CliError::user("exactly one of --naddr or --name is required"));
    if (naddr && author) {
        return std::unexpected(CliError::user(
            "--author only applies with --name; --naddr already identifies the author"));
    }
    if (naddr && latest) {
        return std::unexpected(CliError::user(
            "--latest only applies with --name; --naddr already identifies one note"));
    }
    if (author && latest)
        return std::unexpected(CliError::user("--latest and --author are mutually exclusive"));
    return {};
}

std::expected<NoteSnapshot, CliError> find_across_authors(const KorvelClient& client,
                                                          std::string_view slug, bool latest) {
    nlohmann::json filter = {{"#d", {std::string(slug)}},
                             {"kinds", {sdk::kKindLongFormNote}},
                             {"limit", kCrossAuthorLimit}};
    // Only the newest note is kept whole; of the others, what the list of
    // candidates shows.
    std::optional<NoteSnapshot> newest;
    std::vector<NoteSnapshot> candidates;
    std::optional<CliError> not_a_note;  // the first, in the relay's order
    auto answer = query_one(client, filter);
    if (!answer) return std::unexpected(answer.error());
    each_event(answer->root(), [&](nostr::JsonValue event) {
        // Once one event has failed to read as a note, the remaining calls do nothing, so the
        // first failure is the one reported and it fails the whole lookup.
        if (not_a_note) return;
        auto note = snapshot_from_event(event);
        if (!note) {
            not_a_note = std::move(note.error());
            return;
        }
        // The fields left at their defaults are not needed: candidates are only counted, sorted by
        // time and printed as pubkey, time and title.
        NoteSnapshot candidate;
        candidate.pubkey = note->pubkey;
        candidate.created_at = note->created_at;
        candidate.title = note->title;
        candidates.push_back(std::move(candidate));
        // Has to come after the copies above, since it moves the note away. The strict comparison
        // keeps the earlier event on equal times, which agrees with the stable sort used for the
        // list.
        if (!newest || note->created_at > newest->created_at) newest = std::move(*note);
    });
    if (not_a_note) return std::unexpected(*not_a_note);
    if (!newest)
        return std::unexpected(CliError::not_found("note not found: " + std::string(slug)));
    // newest is set whenever a candidate was added, so a single match is returned with or without
    // latest.
    if (candidates.size() == 1 || latest) return std::move(*newest);
    sort_snapshots_newest_first(candidates);
    return std::unexpected(CliError::user("note name " + sdk::quoted(slug) +
                                          " is ambiguous; pass --author <pubkey> or --latest\n" +
                                          format_note_candidates(candidates)));
}

void sort_snapshots_newest_first(std::vector<NoteSnapshot>& notes) {
    // The comparison must stay strict: with >= two equal times would each sort before the other,
    // which the sort does not allow.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
}

std::string format_note_candidates(const std::vector<NoteSnapshot>& notes) {
    std::string out;
    for (const auto& note : notes) {
        out += "  " + note.pubkey + " " + std::to_string(note.created_at) + " " +
               (note.title.empty() ? std::string("(untitled)") : note.title) + "\n";
    }
    return out;
}

}  // namespace korvel::cli::notes
