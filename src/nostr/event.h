#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/error.h"
#include "nostr/keys.h"
#include "nostr/tag_text.h"

namespace nostr {

// A signed NIP-01 event.
struct Event {
    std::string id;      // 64 lower-case hex digits
    std::string pubkey;  // 64 lower-case hex digits
    std::uint64_t created_at = 0;
    std::uint16_t kind = 0;
    Tags tags;
    std::string content;
    std::string sig;  // 128 lower-case hex digits
    // Tags after `tags`, held as their JSON text: a long list is kept so
    // once from the builder to the request body.
    TagText tag_text;
};

// Appends `text` as a JSON string with NIP-01's escaping: the seven short
// escapes, other control characters as \u00xx, every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

// The canonical array [0,pubkey,created_at,kind,tags,content] with NIP-01's
// escaping. Fails on invalid UTF-8 in a tag or the content.
std::expected<std::string, Error> canonical_json(std::string_view pubkey, std::uint64_t created_at,
                                                 std::uint16_t kind, const Tags& tags,
                                                 std::string_view content);
// The same with `tag_text`'s tags after `tags`.
std::expected<std::string, Error> canonical_json(std::string_view pubkey, std::uint64_t created_at,
                                                 std::uint16_t kind, const Tags& tags,
                                                 const TagText& tag_text, std::string_view content);
// The SHA-256 of the canonical array, hashed as it is written: the array
// itself is never held.
std::expected<Bytes32, Error> event_id(std::string_view pubkey, std::uint64_t created_at,
                                       std::uint16_t kind, const Tags& tags,
                                       std::string_view content);
std::expected<Bytes32, Error> event_id(std::string_view pubkey, std::uint64_t created_at,
                                       std::uint16_t kind, const Tags& tags,
                                       const TagText& tag_text, std::string_view content);

std::expected<Event, Error> sign_event(const Keys& keys, std::uint64_t created_at,
                                       std::uint16_t kind, Tags tags, std::string content);
std::expected<Event, Error> sign_event(const Keys& keys, std::uint64_t created_at,
                                       std::uint16_t kind, Tags tags, TagText tag_text,
                                       std::string content);

// Checks the id against the fields and the signature against the id.
std::expected<void, Error> verify_event(const Event& event);

// Compact wire form, keys in the order id, pubkey, created_at, kind, tags,
// content, sig. The event's texts are valid UTF-8 (signing checked them).
// An event with tag text is written by hand into a string of its exact
// size, the same bytes as the JSON writer's.
std::string to_json(const Event& event);
// The same object as a JSON value (ordered keys as above; tag text read
// back into the tags).
nlohmann::ordered_json to_json_value(const Event& event);
// Reads a NIP-01 event object; checks shapes and lengths, not the signature.
std::expected<Event, Error> from_json(const nlohmann::json& value);

std::uint64_t unix_now();

}  // namespace nostr
