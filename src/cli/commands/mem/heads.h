// The read machinery every `mem` subcommand shares: whose memory a command
// works on, which keys a read uses, and the head of a slug (its newest
// verified, decryptable engram). Events that are forged, foreign or do not
// decrypt are dropped without a word: they never become errors.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/answer.h"
#include "client/error.h"
#include "core/engram.h"
#include "nostr/event.h"
#include "nostr/hash.h"
#include "nostr/keys.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::mem {

// The three keys a read works with. Decryption and "d" derivation use the
// CLI's own secret key with `peer`; the conversation key is the same one the
// agent's writes used, because it is symmetric.
struct ReaderKeys {
    nostr::Bytes32 author;  // the writer whose events are read
    nostr::Bytes32 owner;   // the key the events' "p" tag must name
    nostr::Bytes32 peer;    // the other party of the conversation
};

// One verified, decrypted engram.
struct Candidate {
    nostr::Event event;
    core::engram::Body body;
};

// The slug as the engram rules name it ("notes" is "mem/notes"); User with
// the slug rule's text.
std::expected<std::string, CliError> normalized_slug(const std::string& slug);

// --owner, else the owner element of the client's auth tag.
std::expected<nostr::Bytes32, CliError> resolve_owner(const KorvelClient& client,
                                                      const std::optional<std::string>& owner);

// The keys of `ls`, `get` and `hash`: the CLI's own memory for an owner, or
// with --agent the agent's memory addressed to the CLI's key as owner.
std::expected<ReaderKeys, CliError> resolve_reader(const KorvelClient& client,
                                                   const std::optional<std::string>& owner,
                                                   const std::optional<std::string>& agent);

// The relay's /query answer as it is held: its text, and each element
// that is a NIP-01 event as a version where it lies, with its created_at,
// id and first "d" value. Other "relay returned invalid JSON: {}" or "relay
// response is not an array".
struct HeldEngrams {
    struct Version {
        std::uint64_t created_at = 0;
        std::string id;
        std::string d;
        nostr::JsonValue event;  // in `answer`
    };
    CheckedAnswer answer;
    std::vector<Version> versions;
};
std::expected<HeldEngrams, CliError> hold_engrams(std::string body);

// The event's body when it is an engram of `author` for `owner`: its id and
// signature verify and it opens with the reader's conversation key
// (engram::conversation_key of the CLI's secret and `peer`), worked out
// once for every event read; nothing otherwise.
std::optional<core::engram::Body> open_engram(const nostr::Event& event, const ReaderKeys& keys,
                                              const nostr::Bytes32& conversation);

// The head among the engrams of one query that `open_engram` opens: the
// newest created_at; on a tie the smaller id; identical ids keep the first.
// The versions are tried in that order, and opened only until one opens.
std::expected<std::optional<Candidate>, CliError> query_head(const KorvelClient& client,
                                                             const nlohmann::json& filter,
                                                             const ReaderKeys& keys);

// One listing row per slug whose head (by the same rule, among the events
// that open) holds a memory value: no core profile, no tombstone. Rows
// sorted by slug, byte order. Each "d" value's versions are tried newest
// first, and only until one verifies and opens, so older versions cost
// nothing; each version is built from its text on the thread that opens
// it.
std::vector<core::engram::Listing> listing_heads(const HeldEngrams& engrams, const ReaderKeys& keys,
                                                 const nostr::Bytes32& conversation);

// The head of `slug` written by `author` for `owner` (one query of at most
// 16 events). The peer is the owner when the author is the CLI's own key,
// else the author.
std::expected<std::optional<Candidate>, CliError> fetch_head(const KorvelClient& client,
                                                             const nostr::Bytes32& author,
                                                             const nostr::Bytes32& owner,
                                                             const std::string& slug);

// The slug's current value and the event that carries it; NotFound "not
// found: {}" without a head, "tombstoned: {}" for a removed memory.
struct Value {
    std::string text;
    nostr::Event event;
};
std::expected<Value, CliError> fetch_value(const KorvelClient& client, const nostr::Bytes32& author,
                                           const nostr::Bytes32& owner, const std::string& slug);

// `get` and `hash`: the slug normalised, the reader resolved, the value
// fetched.
std::expected<Value, CliError> read_slug_value(const KorvelClient& client,
                                               const std::string& user_slug,
                                               const std::optional<std::string>& owner,
                                               const std::optional<std::string>& agent);

// The text of a head body: the profile or the memory's value; nothing for a
// tombstone.
std::optional<std::string> body_value(const core::engram::Body& body);

// Whole seconds since the epoch; 0 when the clock is before it.
std::uint64_t now_secs();

}  // namespace korvel::cli::mem
