// Engrams: one record of an agent's memory, kept on the relay as an
// addressable event whose content is encrypted to the agent's owner and whose
// "d" tag is a keyed hash of the record's slug, so the relay sees neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "nostr/event.h"
#include "nostr/hash.h"
#include "nostr/keys.h"
#include "sdk/kinds.h"

namespace korvel::core::engram {

inline constexpr sdk::EventKind kKind = sdk::kKindEngram;
inline constexpr std::size_t kMaxSlugBytes = 255;
inline constexpr std::size_t kMaxSegmentBytes = 64;
inline constexpr std::size_t kMaxBodyBytes = 65535;
// Mixed into every "d" tag derivation; every program that reads or writes the
// same engram records must use the same label.
inline constexpr std::string_view kDTagLabel = "agent-memory/v1/d-tag";
static_assert(kDTagLabel.size() == 21);

class EngramError {
  public:
    enum class Kind {
        InvalidSlug,
        InvalidBody,
        InvalidEnvelope,
        Decrypt,
        Encrypt,
        BodyTooLarge,
        Sign
    };

    static EngramError invalid_slug(std::string reason) {
        return {Kind::InvalidSlug, std::move(reason)};
    }
    static EngramError invalid_body(std::string reason) {
        return {Kind::InvalidBody, std::move(reason)};
    }
    static EngramError invalid_envelope(std::string reason) {
        return {Kind::InvalidEnvelope, std::move(reason)};
    }
    static EngramError decrypt() { return {Kind::Decrypt, {}}; }
    static EngramError encrypt(std::string reason) { return {Kind::Encrypt, std::move(reason)}; }
    static EngramError body_too_large(std::size_t size) {
        EngramError e{Kind::BodyTooLarge, {}};
        e.size_ = size;
        return e;
    }
    static EngramError sign(std::string reason) { return {Kind::Sign, std::move(reason)}; }

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }
    std::size_t size() const { return size_; }
    // "invalid slug: ...", "decrypt failed", ...
    std::string text() const;

    friend bool operator==(const EngramError&, const EngramError&) = default;

  private:
    EngramError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

    Kind kind_;
    std::string reason_;
    std::size_t size_ = 0;
};

// The decrypted content of an engram.
struct CoreBody {
    std::string profile;  // the slug is always "core"
    friend bool operator==(const CoreBody&, const CoreBody&) = default;
};
struct MemoryBody {
    std::string slug;                  // a "mem/" slug
    std::optional<std::string> value;  // absent: a tombstone for a removed memory
    friend bool operator==(const MemoryBody&, const MemoryBody&) = default;
};

struct Body {
    std::variant<CoreBody, MemoryBody> content;

    static Body core(std::string profile) { return {CoreBody{std::move(profile)}}; }
    static Body memory(std::string slug, std::optional<std::string> value) {
        return {MemoryBody{std::move(slug), std::move(value)}};
    }

    // "core" for the core profile, else the memory's slug.
    std::string_view slug() const;
    // Compact JSON: {"slug":...,"profile":...} or {"slug":...,"value":...|null}.
    std::string to_json_bytes() const;
    static std::expected<Body, EngramError> from_json_bytes(std::string_view bytes);

    friend bool operator==(const Body&, const Body&) = default;
};

// One row of a memory listing.
struct Listing {
    std::string slug;
    std::string event_id;  // hex
    std::uint64_t created_at = 0;
};

std::expected<void, EngramError> validate_slug(std::string_view slug);
// "core" and "mem/..." stay; anything else gets "mem/" in front; then checked.
std::expected<std::string, EngramError> normalize_slug(std::string_view slug);

// The NIP-44 conversation key; the same for (agent secret, owner public) and
// (owner secret, agent public). Fails (Encrypt) when the peer's bytes are not
// a point on the curve.
std::expected<nostr::Bytes32, EngramError> conversation_key(const nostr::Bytes32& secret_key,
                                                            const nostr::Bytes32& peer_public_key);
// 64 lower-case hex digits: HMAC-SHA256(conversation key, label || 0x00 || slug).
std::string d_tag(const nostr::Bytes32& conversation_key, std::string_view slug);

// The event's next creation time: `now`, but always after the newest version.
std::uint64_t monotonic_created_at(std::uint64_t now, std::optional<std::uint64_t> current);

// Encrypts the body to the owner and signs the event with the agent's keys.
// The event carries no auth tag.
std::expected<nostr::Event, EngramError> build_event(const nostr::Keys& agent,
                                                     const nostr::Bytes32& owner, const Body& body,
                                                     std::uint64_t created_at);

// Checks an engram event's envelope, decrypts it and checks that the body's
// slug re-derives to its "d" tag. The id and signature are the caller's to
// check. `own_secret`/`peer` are the agent's secret and the owner's key when
// the agent reads, the owner's secret and the agent's key when the owner does.
std::expected<Body, EngramError> validate_and_decrypt(const nostr::Event& event,
                                                      const nostr::Bytes32& expected_agent,
                                                      const nostr::Bytes32& expected_owner,
                                                      const nostr::Bytes32& own_secret,
                                                      const nostr::Bytes32& peer);
// The same with the conversation key already worked out (conversation_key of
// `own_secret` and `peer`): a reader of many engrams of one conversation
// does the key exchange once, not once an event.
std::expected<Body, EngramError> validate_and_decrypt(const nostr::Event& event,
                                                      const nostr::Bytes32& expected_agent,
                                                      const nostr::Bytes32& expected_owner,
                                                      const nostr::Bytes32& conversation_key);

}  // namespace korvel::core::engram
