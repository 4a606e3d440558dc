#include "cli/commands/notes/records.h"

#include <nlohmann/json.hpp>

#include "client/answer.h"
#include "nostr/hex.h"
#include "nostr/nip19.h"
#include "sdk/kinds.h"

namespace korvel::cli::notes {

namespace {

// An optional "+" and ASCII digits that fit 64 bits; leading zeros allowed.
std::optional<std::uint64_t> parse_published_at(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

struct Address {
    NoteCoord coord;
    std::string naddr;
};

std::expected<Address, CliError> note_address(const NoteSnapshot& note) {
    auto author = nostr::from_hex32(note.pubkey);
    if (!author)
        return std::unexpected(
            CliError::other("failed to encode naddr: " + author.error().message));
    NoteCoord coord = coord_for(*author, note.slug);
    auto naddr = coord_naddr(coord);
    if (!naddr)
        return std::unexpected(CliError::other("failed to encode naddr: " + naddr.error().message));
    return Address{std::move(coord), std::move(*naddr)};
}

std::expected<nlohmann::ordered_json, CliError> note_output(const NoteSnapshot& note) {
    auto address = note_address(note);
    if (!address) return std::unexpected(address.error());
    nlohmann::ordered_json out;
    out["id"] = note.id;
    out["pubkey"] = note.pubkey;
    out["naddr"] = std::move(address->naddr);
    out["coordinate"] = coord_text(address->coord);
    out["slug"] = note.slug;
    out["title"] = note.title;
    out["summary"] =
        note.summary ? nlohmann::ordered_json(*note.summary) : nlohmann::ordered_json();
    out["tags"] = note.tags;
    out["published_at"] =
        note.published_at ? nlohmann::ordered_json(*note.published_at) : nlohmann::ordered_json();
    out["updated_at"] = note.created_at;
    out["content"] = note.content;
    return out;
}

std::string pretty(const nlohmann::ordered_json& value) {
    // Texts came from valid UTF-8 (relay answers are checked when parsed);
    // replacing keeps the printer from ever throwing.
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::expected<NoteSnapshot, CliError> snapshot_from_event(nostr::JsonValue event) {
    const EventFields fields = read_event_fields(event);
    const std::uint64_t kind = unsigned_or_zero(fields.kind);
    if (kind != sdk::kKindLongFormNote) {
        // Built step by step: g++ 12 misreads a literal plus a temporary
        // here as an overflow.
        std::string message = "expected kind:";
        message += std::to_string(sdk::kKindLongFormNote);
        message += ", got ";
        message += std::to_string(kind);
        return std::unexpected(CliError::other(std::move(message)));
    }
    NoteSnapshot note;
    bool has_d = false;
    std::string scratch;
    each_tag(fields.tags, [&](const EventTag& tag) {
        if (tag.size == 0) return;
        const std::string_view name = tag.text(0, scratch);
        auto value = [&tag] { return tag.string(1).value_or(""); };
        if (name == "d") {
            has_d = true;
            note.slug = value();
        } else if (name == "title") {
            note.title = value();
        } else if (name == "summary") {
            note.summary = value();
        } else if (name == "t") {
            if (std::string topic = value(); !topic.empty()) note.tags.push_back(std::move(topic));
        } else if (name == "published_at") {
            note.published_at = parse_published_at(value());
        }
    });
    if (!has_d) {
        return std::unexpected(CliError::other("kind:30023 event is missing the required `d` tag"));
    }
    note.id = fields.id.string().value_or("");
    note.pubkey = fields.pubkey.string().value_or("");
    note.created_at = unsigned_or_zero(fields.created_at);
    note.content = fields.content.string().value_or("");
    return note;
}

NoteCoord coord_for(const nostr::Bytes32& author, std::string slug) {
    return {author, std::move(slug)};
}

std::string coord_text(const NoteCoord& coord) {
    return std::to_string(sdk::kKindLongFormNote) + ":" + nostr::to_hex(coord.author) + ":" +
           coord.slug;
}

std::expected<std::string, nostr::Error> coord_naddr(const NoteCoord& coord) {
    nostr::Naddr address;
    address.identifier = coord.slug;
    address.author = coord.author;
    address.kind = sdk::kKindLongFormNote;
    return nostr::encode_naddr(address);
}

std::expected<void, CliError> check_note_address(const NoteSnapshot& note) {
    auto address = note_address(note);
    if (!address) return std::unexpected(address.error());
    return {};
}

std::expected<std::string, CliError> format_snapshot_json(const NoteSnapshot& note) {
    auto value = note_output(note);
    if (!value) return std::unexpected(value.error());
    return pretty(*value);
}

std::expected<std::string, CliError> format_snapshot_list_member(const NoteSnapshot& note) {
    auto value = note_output(note);
    if (!value) return std::unexpected(value.error());
    std::string text = pretty(*value);
    text.pop_back();  // the line feed
    // JSON texts hold no raw line feed: each one starts a line to indent.
    std::string member;
    member.reserve(text.size() + text.size() / 8 + 2);
    member += "  ";
    for (char c : text) {
        member += c;
        if (c == '\n') member += "  ";
    }
    return member;
}

}  // namespace korvel::cli::notes
