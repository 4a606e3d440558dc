// The small checks every builder shares, the tag function, the quoted form
// of a value in messages, and the shared size limits.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/event.h"
#include "nostr/hash.h"
#include "sdk/sdk_error.h"
#include "sdk/unsigned_event.h"
#include "sdk/uuid.h"

namespace korvel::sdk {

// Byte limit of message, note, issue, pull request, status and archive contents.
inline constexpr std::size_t kMaxContentBytes = 65536;
// Byte limit of diff message and patch contents.
inline constexpr std::size_t kMaxDiffContentBytes = 61440;
// Character (scalar value) limit of a reaction emoji.
inline constexpr std::size_t kMaxEmojiChars = 64;
// Mentions of one message, forum post or comment, counted before duplicates go.
inline constexpr std::size_t kMaxMentions = 50;

// What every builder but build_profile returns.
using BuildResult = std::expected<UnsignedEvent, SdkError>;

// ContentTooLarge when `content` is longer than `limit` bytes.
std::expected<void, SdkError> check_content_size(std::string_view content, std::size_t limit);

// At least `min_len` ASCII hex digits, no upper bound. InvalidDiffMeta
// "{name} must be at least {min_len} hex characters (got {quoted value})".
std::expected<void, SdkError> check_hex_len(std::string_view value, std::size_t min_len,
                                            std::string_view name);

// Exactly 64 ASCII hex digits; returns them lower-cased. InvalidInput
// "{name} must be a 64-character hex string".
std::expected<std::string, SdkError> check_hex_exact(std::string_view value, std::string_view name);

// Exactly 64 ASCII hex digits; returns them lower-cased. InvalidInput
// "{name} must be a 64-character hex pubkey".
std::expected<std::string, SdkError> check_pubkey_hex(std::string_view value,
                                                      std::string_view name);

// `value` with ASCII capitals lower-cased; every other byte as it is.
std::string lower_ascii(std::string_view value);

// True when `a` and `b` differ at most in the case of ASCII letters.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// One tag from its elements, name first. InvalidTag "Empty tag" for an empty list.
std::expected<nostr::Tag, SdkError> tag(std::vector<std::string> elements);

// The ["h", <channel>] elements that scope an event to a channel.
std::vector<std::string> channel_tag(const Uuid& channel);

// Appends one tag built through `tag`.
std::expected<void, SdkError> push_tag(nostr::Tags& tags, std::vector<std::string> elements);

// The element lists of an event's tags, in order.
using TagLists = std::vector<std::vector<std::string>>;

// The event of `kind` with `content` and the tags built through `tag` in
// order; the first tag that cannot be formed is the result instead.
BuildResult make_event(std::uint16_t kind, std::string content, TagLists lists);

// The event of `kind` with `content` and tags formed already, taken as they are.
UnsignedEvent event_of(std::uint16_t kind, std::string content, nostr::Tags tags);

// 64 lower-case hex digits of an event id.
std::string event_id_hex(const nostr::Bytes32& id);

// The value between double quotes with backslash escapes: \" \\ \t \r \n \0,
// \u{hex} for other controls, non-printable and grapheme-extending
// characters, \xNN for a byte that is not UTF-8. Printable non-ASCII stays.
std::string quoted(std::string_view value);
// Exact-match overloads so that an unqualified call with a std::string or a
// literal picks this function over std::quoted, which ADL also finds.
inline std::string quoted(const std::string& value) {
    return quoted(std::string_view(value));
}
inline std::string quoted(const char* value) {
    return quoted(std::string_view(value));
}
// One character in single quotes with the same escapes, the single quote
// escaped in place of the double one.
std::string quoted_char(char32_t code);

}  // namespace korvel::sdk
