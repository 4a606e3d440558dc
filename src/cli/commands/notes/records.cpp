/*
 * Reads one kind-30023 event into a NoteSnapshot and writes a note as indented JSON, alone or as a
 * member of a list. read_note does the reading for both, and its flag decides whether the content
 * is copied into the snapshot. The note's address is built before any JSON is written, because a
 * pubkey or slug that cannot be encoded must end the call while the output is still untouched.
 * Both forms then go through write_note, which takes the content step as a callable, so they print
 * the same members in the same order.
 */
#include "cli/commands/notes/records.h"

#include "client/answer.h"
#include "nostr/hex.h"
#include "nostr/nip19.h"
#include "sdk/kinds.h"

namespace korvel::cli::notes {

namespace {

// An optional "+" and ASCII digits that fit 64 bits; leading zeros allowed.
std::optional<std::uint64_t> parse_published_at(std::string_view text) {
    // Just one sign is dropped: "+" alone is empty afterwards, and "++5" fails in the loop at its
    // second sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never wraps. With value 1844674407370955161 a digit 5
        // still passes and gives UINT64_MAX, while a digit 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

struct Address {
    NoteCoord coord;
    std::string naddr;
};

// Returns the coordinate along with the naddr since the JSON prints both. The pubkey is text from
// the event, so it has to parse as 32 bytes first; either failure carries the same message prefix.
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

// Pretty JSON (two spaces) of one object, each line after `margin`, as a
// tree of it would be dumped.
class PrettyObject {
  public:
    PrettyObject(std::string_view margin, nostr::JsonWriter& out) : margin_(margin), out_(out) {
        // The margin goes out on construction, so create the object only when the writer stands at
        // the start of a line. `margin` and `out` are not copied and must outlive the object.
        out_.put(margin_);
    }
    nostr::JsonWriter& member(std::string_view name) {
        // The separator is written ahead of a member, as nothing here knows which one is last;
        // close() supplies the final line feed. The caller must write exactly one value to the
        // returned writer before asking for the next member.
        out_.put(first_ ? "{\n" : ",\n");
        first_ = false;
        out_.put(margin_);
        out_.put("  \"");
        out_.put(name);
        out_.put("\": ");
        return out_;
    }
    void string(std::string_view name, std::string_view value) {
        nostr::write_json_string(value, member(name));
    }
    void number(std::string_view name, std::optional<std::uint64_t> value) {
        if (value) return member(name).put_unsigned(*value);
        member(name).put("null");
    }
    void strings(std::string_view name, const std::vector<std::string>& values) {
        nostr::JsonWriter& out = member(name);
        if (values.empty()) return out.put("[]");
        for (std::size_t i = 0; i < values.size(); ++i) {
            out.put(i == 0 ? "[\n" : ",\n");
            out.put(margin_);
            // Elements sit two spaces deeper than the member's name: with a margin of two spaces
            // they start after six, and the closing bracket after four.
            out.put("    ");
            nostr::write_json_string(values[i], out);
        }
        out.put('\n');
        out.put(margin_);
        out.put("  ]");
    }
    void close() {
        // An object without members becomes "{}" on the margin's line; otherwise the last member
        // still lacks its line feed.
        out_.put(first_ ? "{}" : "\n");
        if (first_) return;
        out_.put(margin_);
        out_.put('}');
    }

  private:
    std::string_view margin_;
    nostr::JsonWriter& out_;
    bool first_ = true;
};

// The note's members, its content written by `write_content`.
template <class WriteContent>
void write_note(const NoteSnapshot& note, const Address& address, std::string_view margin,
                WriteContent write_content, nostr::JsonWriter& out) {
    PrettyObject object(margin, out);
    object.string("id", note.id);
    object.string("pubkey", note.pubkey);
    object.string("naddr", address.naddr);
    object.string("coordinate", coord_text(address.coord));
    object.string("slug", note.slug);
    object.string("title", note.title);
    // A missing summary prints null, while a summary tag with an empty value prints "".
    if (note.summary) {
        object.string("summary", *note.summary);
    } else {
        object.member("summary").put("null");
    }
    object.strings("tags", note.tags);
    object.number("published_at", note.published_at);
    object.number("updated_at", note.created_at);
    // The member's name is already out when the callable runs, so it has to write one JSON value
    // and nothing else.
    write_content(object.member("content"));
    object.close();
}

std::expected<NoteSnapshot, CliError> read_note(const EventFields& fields, bool with_content) {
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
        // A tag with no elements has no name at index 0 to compare.
        if (tag.size == 0) return;
        const std::string_view name = tag.text(0, scratch);
        // Without a string at index 1 the value is empty, so a bare ["d"] counts as present and
        // gives an empty slug.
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
            // Assigned even when parsing fails, so a later malformed tag resets an earlier good
            // time to none.
            note.published_at = parse_published_at(value());
        }
    });
    // The flag is needed because an empty slug is accepted and cannot stand for a missing "d".
    if (!has_d) {
        return std::unexpected(CliError::other("kind:30023 event is missing the required `d` tag"));
    }
    note.id = fields.id.string().value_or("");
    note.pubkey = fields.pubkey.string().value_or("");
    note.created_at = unsigned_or_zero(fields.created_at);
    // When skipped, note.content stays empty, and whoever prints the note must take the content
    // from `fields`.
    if (with_content) note.content = fields.content.string().value_or("");
    return note;
}

}  // namespace

std::expected<NoteSnapshot, CliError> snapshot_from_event(nostr::JsonValue event) {
    return read_note(read_event_fields(event), true);
}

std::expected<NoteSnapshot, CliError> note_head_from_fields(const EventFields& fields) {
    return read_note(fields, false);
}

NoteCoord coord_for(const nostr::Bytes32& author, std::string slug) {
    return {author, std::move(slug)};
}

// The slug is not escaped. It comes last, and neither the kind nor the hex author holds a colon,
// so a slug such as "a:b" can still be split off after the second colon.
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

// Builds the address just to learn whether it can be built, and drops the result.
std::expected<void, CliError> check_note_address(const NoteSnapshot& note) {
    auto address = note_address(note);
    if (!address) return std::unexpected(address.error());
    return {};
}

std::expected<std::string, CliError> format_snapshot_json(const NoteSnapshot& note) {
    auto address = note_address(note);
    if (!address) return std::unexpected(address.error());
    std::string text;
    nostr::JsonWriter out(nostr::drain_into_string, &text);
    write_note(
        note, *address, "",
        [&note](nostr::JsonWriter& to) { nostr::write_json_string(note.content, to); }, out);
    out.put('\n');
    // The writer may still hold bytes that have not reached `text`, so this has to come before the
    // return.
    out.flush();
    return text;
}

std::expected<void, CliError> write_note_list_member(const EventFields& fields,
                                                     nostr::JsonWriter& out) {
    // Both this read and the address can fail, and both come before the first write, so a refused
    // note adds nothing to the caller's list.
    auto note = read_note(fields, false);
    if (!note) return std::unexpected(note.error());
    auto address = note_address(*note);
    if (!address) return std::unexpected(address.error());
    const nostr::JsonValue content = fields.content;
    write_note(
        *note, *address, "  ",
        [content](nostr::JsonWriter& to) {
            // Content that is not a string prints as "", matching the empty default a single note
            // gets in read_note.
            if (content.is_string()) return nostr::write_json(content, to);
            to.put("\"\"");
        },
        out);
    return {};
}

}  // namespace korvel::cli::notes
