#include "cli/commands/notes/lookup.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "client/client.h"
#include "client/event_list.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/keys.h"
#include "sdk/checks.h"
#include "sdk/kinds.h"

namespace korvel::cli::notes {

namespace {

constexpr int kProfileSearchLimit = 100;
constexpr int kCrossAuthorLimit = 50;

std::string fold_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::expected<std::vector<nostr::Event>, CliError> query_one(const KorvelClient& client,
                                                             const nlohmann::json& filter) {
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    return parse_events(*body);
}

nlohmann::json coord_filter(const std::string& author_hex, const std::string& slug) {
    return {{"#d", {slug}},
            {"authors", {author_hex}},
            {"kinds", {sdk::kKindLongFormNote}},
            {"limit", 1}};
}

}  // namespace

bool profile_name_matches(std::string_view content, std::string_view folded_name) {
    auto profile = nostr::parse_json(content);
    if (!profile || !profile->is_object()) return false;
    std::string name;
    auto pick = profile->find("display_name");
    if (pick == profile->end()) pick = profile->find("name");
    if (pick != profile->end() && pick->is_string()) name = fold_ascii(pick->get<std::string>());
    return name == folded_name;
}

std::expected<nostr::Bytes32, CliError> resolve_author(const KorvelClient& client,
                                                       std::string_view author) {
    if (author == "me") return client.keys().public_key();
    if (author.size() == 64 && nostr::is_hex(author)) {
        auto key = nostr::parse_public_key_hex(author);
        if (!key) return std::unexpected(CliError::user("invalid pubkey: " + key.error().message));
        return *key;
    }
    nlohmann::json filter = {{"kinds", {sdk::kKindProfile}},
                             {"limit", kProfileSearchLimit},
                             {"search", std::string(author)}};
    auto events = query_one(client, filter);
    if (!events) return std::unexpected(events.error());
    const std::string folded = fold_ascii(author);
    std::vector<const nostr::Event*> matches;
    for (const auto& event : *events) {
        if (profile_name_matches(event.content, folded)) matches.push_back(&event);
    }
    if (matches.empty()) {
        return std::unexpected(CliError::user("no user found with display_name " +
                                              sdk::quoted(author) +
                                              "; pass a 64-hex pubkey or \"me\""));
    }
    if (matches.size() > 1) {
        return std::unexpected(CliError::user(
            std::to_string(matches.size()) + " users match display_name " +
            sdk::quoted(author) + "; disambiguate with --author <hex-pubkey>"));
    }
    auto key = nostr::from_hex32(matches.front()->pubkey);
    if (!key) return std::unexpected(CliError::user("invalid pubkey: " + key.error().message));
    return *key;
}

std::expected<std::optional<nostr::Event>, CliError> fetch_by_coord(const KorvelClient& client,
                                                                    const NoteCoord& coord) {
    auto events = query_one(client, coord_filter(nostr::to_hex(coord.author), coord.slug));
    if (!events) return std::unexpected(events.error());
    if (events->empty()) return std::optional<nostr::Event>();
    sort_events_newest_first(*events);
    return std::optional<nostr::Event>(std::move(events->front()));
}

std::expected<std::optional<NoteSnapshot>, CliError> fetch_own_note(const KorvelClient& client,
                                                                    std::string_view slug) {
    const std::string own = client.keys().public_key_hex();
    auto events = query_one(client, coord_filter(own, std::string(slug)));
    if (!events) return std::unexpected(events.error());
    std::vector<nostr::Event> genuine;
    for (auto& event : *events) {
        if (event.kind != sdk::kKindLongFormNote || event.pubkey != own) continue;
        if (!nostr::verify_event(event)) continue;
        auto note = snapshot_from_event(event);
        if (!note || note->slug != slug) continue;
        genuine.push_back(std::move(event));
    }
    if (genuine.empty()) return std::optional<NoteSnapshot>();
    sort_events_newest_first(genuine);
    auto note = snapshot_from_event(genuine.front());
    if (!note) return std::unexpected(note.error());
    return std::optional<NoteSnapshot>(std::move(*note));
}

std::expected<void, CliError> validate_get_args(bool naddr, bool name, bool author, bool latest) {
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
    auto events = query_one(client, filter);
    if (!events) return std::unexpected(events.error());
    auto notes = snapshots_from_events(*events);
    if (!notes) return std::unexpected(notes.error());
    if (notes->empty()) return std::unexpected(CliError::not_found("note not found: " + std::string(slug)));
    if (notes->size() == 1) return std::move(notes->front());
    sort_snapshots_newest_first(*notes);
    if (latest) return std::move(notes->front());
    return std::unexpected(CliError::user("note name " + sdk::quoted(slug) +
                                          " is ambiguous; pass --author <pubkey> or --latest\n" +
                                          format_note_candidates(*notes)));
}

void sort_snapshots_newest_first(std::vector<NoteSnapshot>& notes) {
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
}

void sort_events_newest_first(std::vector<nostr::Event>& events) {
    std::stable_sort(events.begin(), events.end(),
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
