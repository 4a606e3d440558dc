/*
 * Turns event fields into the canonical array, hashes it into an id, signs and verifies that id,
 * and converts events to and from JSON. One writer produces the array in pieces for a callback
 * that either appends or hashes them, so canonical_json and event_id work from the same bytes.
 * Signing and verifying both get the id through event_id. An event's tags may lie in two places, a
 * list and ready-made JSON text, and whatever writes an event puts the text's tags after the
 * list's.
 */
#include "nostr/event.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/sha256.h"
#include "nostr/utf8.h"

namespace nostr {
namespace {

// Decodes 2 * N hex digits into N bytes. Text that does not decode to exactly N bytes gives all
// zeros rather than an error, so the form has to be checked first, as verify_event does with
// is_lower_hex.
template <std::size_t N>
std::array<std::uint8_t, N> hex_array(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    const auto bytes = from_hex(text);  // callers checked the form
    if (bytes && bytes->size() == N) std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

}  // namespace

// NIP-01's escaping: the seven short escapes, other control characters as
// \u00xx in lower-case hex, every other byte (DEL and non-ASCII included) as
// it is. This is also what JSON.stringify writes, so ids agree with other
// clients byte for byte.
void append_json_string(std::string& out, std::string_view text) {
    constexpr char hex_digits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                // The cast matters where char is signed: byte 0xc3 would otherwise compare as -61
                // and be escaped as a control character, which would change the id of any event
                // with non-ASCII text.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += hex_digits[static_cast<unsigned char>(c) >> 4];
                    out += hex_digits[static_cast<unsigned char>(c) & 0x0f];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

namespace {

// Pieces are handed on once they pass this, so a hashed array is never
// held whole.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// The canonical array [0,pubkey,created_at,kind,tags,content], handed to
// `emit` in pieces, in order: the short texts gathered, the tag text as it
// lies. Fails, before anything is emitted, on invalid UTF-8.
template <class Emit>
std::expected<void, Error> write_canonical(std::string_view pubkey, std::uint64_t created_at,
                                           std::uint16_t kind, const Tags& tags,
                                           std::string_view tag_text, std::string_view content,
                                           Emit&& emit) {
    // All texts are checked before the first piece goes out, because the callbacks append or hash
    // at once and could not take a piece back.
    if (!is_valid_utf8(pubkey)) return std::unexpected(Error{"event pubkey is not valid UTF-8"});
    if (!is_valid_utf8(content)) return std::unexpected(Error{"event content is not valid UTF-8"});
    for (const auto& tag : tags) {
        for (const auto& item : tag) {
            if (!is_valid_utf8(item)) return std::unexpected(Error{"event tag is not valid UTF-8"});
        }
    }
    // Escaping leaves every byte of a text as it was or ASCII, so the text
    // is valid exactly when each of its tag's texts is.
    if (!is_valid_utf8(tag_text)) return std::unexpected(Error{"event tag is not valid UTF-8"});
    std::string piece;
    // Hands on what has gathered and starts the next piece. The callback must be done with the
    // view when it returns, since the same string is then cleared and refilled.
    const auto flush = [&] {
        if (piece.empty()) return;
        emit(std::string_view(piece));
        piece.clear();
    };
    piece += "[0,";
    append_json_string(piece, pubkey);
    piece += ',';
    piece += std::to_string(created_at);
    piece += ',';
    piece += std::to_string(kind);
    piece += ",[";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) piece += ',';
        piece += '[';
        for (std::size_t j = 0; j < tags[i].size(); ++j) {
            if (j > 0) piece += ',';
            append_json_string(piece, tags[i][j]);
        }
        piece += ']';
        // Tested once per tag, so a piece can pass the limit by as much as the last tag's length;
        // a long tag is not split.
        if (piece.size() >= kPieceBytes) flush();
    }
    if (!tag_text.empty()) {
        // The tag text holds its tags without the outer brackets, so it needs a comma only when
        // listed tags come before it: the list [["a"]] and the text ["b"] join as [["a"],["b"]].
        if (!tags.empty()) piece += ',';
        // The gathered piece has to go out first to keep the order. The tag text then follows
        // directly, without being copied into the piece.
        flush();
        emit(tag_text);
    }
    piece += "],";
    append_json_string(piece, content);
    piece += ']';
    flush();
    return {};
}

// Estimates the length for reserving, not an exact count. The 64 covers the fixed punctuation and
// the two numbers, the 3 an item's quotes and comma. A tag's own brackets and any escapes are left
// out: ["e","ab"] counts 9 but takes 10 characters.
std::size_t canonical_size(std::string_view pubkey, const Tags& tags, std::string_view tag_text,
                           std::string_view content) {
    std::size_t size = 64 + pubkey.size() + content.size() + tag_text.size();
    for (const auto& tag : tags) {
        for (const auto& item : tag) size += item.size() + 3;
    }
    return size;
}

}  // namespace

std::expected<std::string, Error> canonical_json(std::string_view pubkey, std::uint64_t created_at,
                                                 std::uint16_t kind, const Tags& tags,
                                                 std::string_view content) {
    return canonical_json(pubkey, created_at, kind, tags, TagText(), content);
}

std::expected<std::string, Error> canonical_json(std::string_view pubkey, std::uint64_t created_at,
                                                 std::uint16_t kind, const Tags& tags,
                                                 const TagText& tag_text,
                                                 std::string_view content) {
    std::string out;
    const std::size_t size = canonical_size(pubkey, tags, tag_text.text(), content);
    // The extra eighth makes room for what the estimate leaves out, so 800 reserves 900. If
    // escapes need more, the string just grows while it is written.
    out.reserve(size + size / 8);
    auto written = write_canonical(pubkey, created_at, kind, tags, tag_text.text(), content,
                                   [&out](std::string_view piece) { out += piece; });
    if (!written) return std::unexpected(written.error());
    return out;
}

std::expected<Bytes32, Error> event_id(std::string_view pubkey, std::uint64_t created_at,
                                       std::uint16_t kind, const Tags& tags,
                                       std::string_view content) {
    return event_id(pubkey, created_at, kind, tags, TagText(), content);
}

std::expected<Bytes32, Error> event_id(std::string_view pubkey, std::uint64_t created_at,
                                       std::uint16_t kind, const Tags& tags,
                                       const TagText& tag_text, std::string_view content) {
    Sha256 hash;
    // SHA-256 does not depend on how its input is divided, so hashing piece by piece gives the
    // same id as hashing the whole canonical_json text.
    auto written = write_canonical(
        pubkey, created_at, kind, tags, tag_text.text(), content, [&hash](std::string_view piece) {
            hash.update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        });
    if (!written) return std::unexpected(written.error());
    return hash.finish();
}

std::expected<Event, Error> sign_event(const Keys& keys, std::uint64_t created_at,
                                       std::uint16_t kind, Tags tags, std::string content) {
    return sign_event(keys, created_at, kind, std::move(tags), TagText(), std::move(content));
}

// Builds the event in the order its parts depend on each other: the public key is part of the
// hashed array, and the signature is made over the id. Invalid UTF-8 or a failing signature
// returns the error and no event.
std::expected<Event, Error> sign_event(const Keys& keys, std::uint64_t created_at,
                                       std::uint16_t kind, Tags tags, TagText tag_text,
                                       std::string content) {
    Event event;
    event.pubkey = keys.public_key_hex();
    const auto id = event_id(event.pubkey, created_at, kind, tags, tag_text, content);
    if (!id) return std::unexpected(id.error());
    // The signature covers the 32 raw bytes of the id; hex is only the form the event stores.
    const auto signature = keys.sign(*id);
    if (!signature) return std::unexpected(signature.error());
    event.id = to_hex(*id);
    event.created_at = created_at;
    event.kind = kind;
    // Tags, content and tag text are moved only now, because event_id above still had to read
    // them.
    event.tags = std::move(tags);
    event.content = std::move(content);
    event.sig = to_hex(*signature);
    event.tag_text = std::move(tag_text);
    return event;
}

// Checks run from cheap to costly: the form of the hex fields, then the hash, then the signature.
// The form check also upholds what hex_array relies on, and it refuses upper-case digits, which
// would decode to the same bytes but hash as different text.
std::expected<void, Error> verify_event(const Event& event) {
    if (!is_lower_hex(event.id, 64))
        return std::unexpected(Error{"event id must be 64 lower-case hex digits"});
    if (!is_lower_hex(event.pubkey, 64))
        return std::unexpected(Error{"event pubkey must be 64 lower-case hex digits"});
    if (!is_lower_hex(event.sig, 128))
        return std::unexpected(Error{"event sig must be 128 lower-case hex digits"});
    const auto id = event_id(event.pubkey, event.created_at, event.kind, event.tags, event.tag_text,
                             event.content);
    if (!id) return std::unexpected(id.error());
    // The signature covers the id alone, so this comparison is what ties the other fields to it.
    // Without it, changed content could keep an old id together with its valid signature.
    if (to_hex(*id) != event.id) return std::unexpected(Error{"event id does not match the event"});
    if (!verify_signature(hex_array<32>(event.pubkey), *id, hex_array<64>(event.sig)))
        return std::unexpected(Error{"event signature does not verify"});
    return {};
}

nlohmann::ordered_json to_json_value(const Event& event) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["id"] = event.id;
    value["pubkey"] = event.pubkey;
    value["created_at"] = event.created_at;
    value["kind"] = event.kind;
    value["tags"] = event.tags;
    // The list was stored just above as a JSON array, empty or not, so the text's tags can be
    // appended to it one by one and come out in the order write_canonical hashes them.
    event.tag_text.each([&value](const Tag& tag) { value["tags"].push_back(tag); });
    value["content"] = event.content;
    value["sig"] = event.sig;
    return value;
}

std::string to_json(const Event& event) {
    // Without tag text the JSON library writes the whole event; the hand-written path below relies
    // on the tag text not being empty.
    if (event.tag_text.empty()) return json_compact(to_json_value(event));
    // What comes before the tag text and after it are written apart, so
    // that the whole is put together once in a string of its exact size.
    std::string head = "{\"id\":";
    append_json_string(head, event.id);
    head += ",\"pubkey\":";
    append_json_string(head, event.pubkey);
    head += ",\"created_at\":" + std::to_string(event.created_at);
    head += ",\"kind\":" + std::to_string(event.kind);
    head += ",\"tags\":[";
    for (const auto& tag : event.tags) {
        head += '[';
        for (std::size_t i = 0; i < tag.size(); ++i) {
            if (i > 0) head += ',';
            append_json_string(head, tag[i]);
        }
        // The comma after the last listed tag is right too, because the tag text always follows
        // it.
        head += "],";
    }
    std::string tail = "],\"content\":";
    append_json_string(tail, event.content);
    tail += ",\"sig\":";
    append_json_string(tail, event.sig);
    tail += '}';
    const std::string_view text = event.tag_text.text();
    std::string out;
    out.reserve(head.size() + text.size() + tail.size());
    out += head;
    out += text;
    out += tail;
    return out;
}

// Fields are checked in a fixed order, id, pubkey, sig, created_at, kind, tags, content, and the
// first bad one decides the error. Other keys are ignored. All tags read go into the list and
// tag_text is left as it was made. The id is not compared with the fields here; verify_event does
// that.
std::expected<Event, Error> from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(Error{"event must be a JSON object"});
    // Gives null for an absent key, so that each check below treats a missing field and one of the
    // wrong type alike.
    const auto field = [&](const char* name) -> const nlohmann::json* {
        const auto found = value.find(name);
        return found == value.end() ? nullptr : &*found;
    };
    const auto hex_field = [&](const char* name,
                               std::size_t length) -> std::expected<std::string, Error> {
        const auto* item = field(name);
        if (!item || !item->is_string() ||
            !is_lower_hex(item->get_ref<const std::string&>(), length))
            return std::unexpected(Error{std::string("event ") + name + " must be " +
                                         std::to_string(length) + " lower-case hex digits"});
        return item->get<std::string>();
    };

    Event event;
    auto id = hex_field("id", 64);
    if (!id) return std::unexpected(id.error());
    auto pubkey = hex_field("pubkey", 64);
    if (!pubkey) return std::unexpected(pubkey.error());
    auto sig = hex_field("sig", 128);
    if (!sig) return std::unexpected(sig.error());
    event.id = std::move(*id);
    event.pubkey = std::move(*pubkey);
    event.sig = std::move(*sig);

    const auto* created_at = field("created_at");
    // The library's parser stores non-negative integers as unsigned, so -1 and 1.0 are refused. A
    // value built in code from a signed integer is refused as well, even when it is positive.
    if (!created_at || !created_at->is_number_unsigned())
        return std::unexpected(Error{"event created_at must be a non-negative integer"});
    event.created_at = created_at->get<std::uint64_t>();

    const auto* kind = field("kind");
    // Compared at 64 bits before narrowing; 65536 cast straight to 16 bits would pass as kind 0.
    if (!kind || !kind->is_number_unsigned() || kind->get<std::uint64_t>() > 65535)
        return std::unexpected(Error{"event kind must be an integer from 0 to 65535"});
    event.kind = static_cast<std::uint16_t>(kind->get<std::uint64_t>());

    const auto* tags = field("tags");
    if (!tags || !tags->is_array())
        return std::unexpected(Error{"event tags must be an array of arrays of strings"});
    event.tags.reserve(tags->size());
    for (const auto& tag : *tags) {
        if (!tag.is_array())
            return std::unexpected(Error{"event tags must be an array of arrays of strings"});
        Tag items;
        items.reserve(tag.size());
        for (const auto& item : tag) {
            if (!item.is_string())
                return std::unexpected(Error{"event tags must be an array of arrays of strings"});
            items.push_back(item.get<std::string>());
        }
        event.tags.push_back(std::move(items));
    }

    const auto* content = field("content");
    if (!content || !content->is_string())
        return std::unexpected(Error{"event content must be a string"});
    event.content = content->get<std::string>();
    return event;
}

std::uint64_t unix_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives 0; the plain cast would turn -1 into the largest 64-bit
    // number.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace nostr
