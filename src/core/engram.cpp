#include "core/engram.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>
#include <vector>

#include "nostr/event.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/nip44.h"
#include "sdk/checks.h"

namespace korvel::core::engram {
namespace {

constexpr std::string_view kCoreSlug = "core";
constexpr std::string_view kMemPrefix = "mem/";

bool is_first_slug_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool is_slug_byte(char c) {
    return is_first_slug_byte(c) || c == '_' || c == '-';
}

// The reason a segment breaks the slug rules, or nothing.
std::optional<std::string_view> segment_fault(std::string_view segment) {
    if (segment.empty()) return "empty";
    if (segment.size() > kMaxSegmentBytes) return "longer than 64 bytes";
    if (!is_first_slug_byte(segment[0])) return "first byte must be [a-z0-9]";
    for (char c : segment.substr(1)) {
        if (!is_slug_byte(c)) return "only [a-z0-9_-] allowed after the first byte";
    }
    return std::nullopt;
}

const nostr::Tag* first_tag_named(const nostr::Tags& tags, std::string_view name,
                                  std::size_t& index) {
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (!tags[i].empty() && tags[i][0] == name) {
            index = i;
            return &tags[i];
        }
    }
    return nullptr;
}

bool another_tag_named(const nostr::Tags& tags, std::string_view name, std::size_t after) {
    for (std::size_t i = after + 1; i < tags.size(); ++i) {
        if (!tags[i].empty() && tags[i][0] == name) return true;
    }
    return false;
}

// Parses exactly one JSON value. A text whose leading part is a whole value
// followed by something other than whitespace is told apart from one that
// is malformed, so the caller can say which.
struct JsonRead {
    nlohmann::json value;
    bool trailing = false;
    std::string message;
};

// The reader's message for the NUL byte at `nul`, which it would otherwise
// take for the end of the input: the byte is read as another control
// character, which the reader refuses in the same place.
std::string message_for_nul(std::string_view bytes, std::size_t nul) {
    std::string text(bytes.substr(0, nul + 1));
    text.back() = '\x01';
    auto never = nostr::parse_json(text);
    if (never) return "unexpected NUL byte";
    std::string message = std::move(never.error());
    if (auto at = message.rfind("<U+0001>"); at != std::string::npos) {
        message.replace(at, 8, "<U+0000>");
    }
    return message;
}

JsonRead read_one_json_value(std::string_view bytes) {
    JsonRead read;
    auto parsed = nostr::parse_json(bytes);
    if (parsed) {
        // No value can hold a raw NUL byte, so one that is left after a whole
        // value has been read trails it.
        const std::size_t nul = bytes.find('\0');
        if (nul == std::string_view::npos) {
            read.value = std::move(*parsed);
            return read;
        }
        *parsed = nullptr;
        read.trailing = true;
        read.message = message_for_nul(bytes, nul);
        return read;
    }
    read.message = std::move(parsed.error());
    // A text refused before it was read (nested too deep, a tree too large)
    // is not read again. After the reader's own error, a reader that stops
    // after the first value, building nothing, tells whether what made the
    // whole parse fail trails a whole value.
    if (!read.message.starts_with("[json.exception.")) return read;
    nlohmann::detail::json_sax_acceptor<nlohmann::json> first_value;
    read.trailing =
        nlohmann::json::sax_parse(bytes, &first_value, nlohmann::json::input_format_t::json, false);
    return read;
}

// The value of the event's one tag of that name (with a value): "missing
// {name} tag" when it has none, "multiple {name} tags" when it has more.
std::expected<const std::string*, EngramError> single_tag_value(const nostr::Event& event,
                                                                const std::string& name) {
    std::size_t index = 0;
    const nostr::Tag* tag = first_tag_named(event.tags, name, index);
    if (tag == nullptr || tag->size() < 2)
        return std::unexpected(EngramError::invalid_envelope("missing " + name + " tag"));
    if (another_tag_named(event.tags, name, index))
        return std::unexpected(EngramError::invalid_envelope("multiple " + name + " tags"));
    return &(*tag)[1];
}

// The event's kind, author and its single "d" and "p" tags; the "d" value.
std::expected<const std::string*, EngramError> check_envelope(
    const nostr::Event& event, const nostr::Bytes32& expected_agent,
    const nostr::Bytes32& expected_owner) {
    if (event.kind != kKind) {
        return std::unexpected(
            EngramError::invalid_envelope("wrong kind: " + std::to_string(event.kind)));
    }
    if (event.pubkey != nostr::to_hex(expected_agent)) {
        return std::unexpected(EngramError::invalid_envelope("pubkey != expected_agent"));
    }

    auto d_value = single_tag_value(event, "d");
    if (!d_value) return d_value;
    if (!nostr::is_lower_hex(**d_value, 64)) {
        return std::unexpected(
            EngramError::invalid_envelope("d tag must be 64 lowercase hex chars"));
    }
    auto p_value = single_tag_value(event, "p");
    if (!p_value) return p_value;
    if (!sdk::equal_ignoring_ascii_case(**p_value, nostr::to_hex(expected_owner))) {
        return std::unexpected(EngramError::invalid_envelope("p tag != expected_owner"));
    }
    return d_value;
}

// Decrypts the content and checks that its slug re-derives to the "d" value.
std::expected<Body, EngramError> open_body(const nostr::Event& event, const std::string& d_value,
                                           const nostr::Bytes32& conversation_key) {
    auto plaintext = nostr::nip44::decrypt(conversation_key, event.content);
    if (!plaintext) return std::unexpected(EngramError::decrypt());

    auto body = Body::from_json_bytes(*plaintext);
    if (!body) return std::unexpected(std::move(body.error()));

    if (d_tag(conversation_key, body->slug()) != d_value) {
        return std::unexpected(
            EngramError::invalid_envelope("body slug does not re-derive to d tag"));
    }
    return std::move(*body);
}

}  // namespace

std::string EngramError::text() const {
    switch (kind_) {
        case Kind::InvalidSlug:
            return "invalid slug: " + reason_;
        case Kind::InvalidBody:
            return "invalid body: " + reason_;
        case Kind::InvalidEnvelope:
            return "invalid envelope: " + reason_;
        case Kind::Decrypt:
            return "decrypt failed";
        case Kind::Encrypt:
            return "encrypt failed: " + reason_;
        case Kind::BodyTooLarge:
            return "body exceeds " + std::to_string(kMaxBodyBytes) + "-byte plaintext limit (" +
                   std::to_string(size_) + " bytes)";
        case Kind::Sign:
            break;
    }
    return "sign failed: " + reason_;
}

std::expected<void, EngramError> validate_slug(std::string_view slug) {
    if (slug == kCoreSlug) return {};
    if (slug.size() > kMaxSlugBytes) {
        return std::unexpected(EngramError::invalid_slug(
            "length " + std::to_string(slug.size()) + " exceeds " + std::to_string(kMaxSlugBytes)));
    }
    if (!slug.starts_with(kMemPrefix)) {
        return std::unexpected(
            EngramError::invalid_slug("expected `core` or `mem/\u2026`, got " + sdk::quoted(slug)));
    }
    if (slug == kMemPrefix) return std::unexpected(EngramError::invalid_slug("empty after `mem/`"));

    std::string_view rest = slug.substr(kMemPrefix.size());
    std::size_t number = 1;
    for (;; ++number) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (auto fault = segment_fault(segment)) {
            return std::unexpected(EngramError::invalid_slug("segment " + std::to_string(number) +
                                                             " (" + sdk::quoted(segment) +
                                                             "): " + std::string(*fault)));
        }
        if (slash == std::string_view::npos) return {};
        rest = rest.substr(slash + 1);
    }
}

std::expected<std::string, EngramError> normalize_slug(std::string_view slug) {
    std::string result = (slug == kCoreSlug || slug.starts_with(kMemPrefix))
                             ? std::string(slug)
                             : std::string(kMemPrefix) + std::string(slug);
    if (auto valid = validate_slug(result); !valid)
        return std::unexpected(std::move(valid.error()));
    return result;
}

std::expected<nostr::Bytes32, EngramError> conversation_key(const nostr::Bytes32& secret_key,
                                                            const nostr::Bytes32& peer_public_key) {
    auto key = nostr::nip44::conversation_key(secret_key, peer_public_key);
    if (!key) return std::unexpected(EngramError::encrypt(key.error().message));
    return *key;
}

std::string d_tag(const nostr::Bytes32& conversation_key, std::string_view slug) {
    std::vector<std::uint8_t> message;
    message.reserve(kDTagLabel.size() + 1 + slug.size());
    message.insert(message.end(), kDTagLabel.begin(), kDTagLabel.end());
    message.push_back(0);
    message.insert(message.end(), slug.begin(), slug.end());
    return nostr::to_hex(nostr::hmac_sha256(conversation_key, message));
}

std::string_view Body::slug() const {
    if (const auto* memory = std::get_if<MemoryBody>(&content)) return memory->slug;
    return kCoreSlug;
}

std::string Body::to_json_bytes() const {
    std::string out;
    out.reserve(64);
    out += "{";
    nostr::append_json_string(out, "slug");
    out += ":";
    if (const auto* core = std::get_if<CoreBody>(&content)) {
        nostr::append_json_string(out, kCoreSlug);
        out += ",";
        nostr::append_json_string(out, "profile");
        out += ":";
        nostr::append_json_string(out, core->profile);
    } else {
        const auto& memory = std::get<MemoryBody>(content);
        nostr::append_json_string(out, memory.slug);
        out += ",";
        nostr::append_json_string(out, "value");
        out += ":";
        if (memory.value) {
            nostr::append_json_string(out, *memory.value);
        } else {
            out += "null";
        }
    }
    out += "}";
    return out;
}

std::expected<Body, EngramError> Body::from_json_bytes(std::string_view bytes) {
    JsonRead read = read_one_json_value(bytes);
    if (!read.message.empty()) {
        return std::unexpected(
            read.trailing
                ? EngramError::invalid_body("trailing data after JSON body: " + read.message)
                : EngramError::invalid_body("invalid JSON body: " + read.message));
    }
    const nlohmann::json& value = read.value;
    if (!value.is_object())
        return std::unexpected(EngramError::invalid_body("top-level not an object"));

    const auto slug_it = value.find("slug");
    if (slug_it == value.end()) return std::unexpected(EngramError::invalid_body("missing `slug`"));
    if (!slug_it->is_string())
        return std::unexpected(EngramError::invalid_body("`slug` is not a string"));
    std::string slug = slug_it->get<std::string>();
    if (auto valid = validate_slug(slug); !valid) return std::unexpected(std::move(valid.error()));

    if (slug == kCoreSlug) {
        const auto profile = value.find("profile");
        if (profile == value.end())
            return std::unexpected(EngramError::invalid_body("core missing `profile`"));
        if (!profile->is_string())
            return std::unexpected(EngramError::invalid_body("`profile` is not a string"));
        return Body::core(profile->get<std::string>());
    }
    const auto memory_value = value.find("value");
    if (memory_value == value.end())
        return std::unexpected(EngramError::invalid_body("memory missing `value`"));
    if (memory_value->is_null()) return Body::memory(std::move(slug), std::nullopt);
    if (!memory_value->is_string())
        return std::unexpected(EngramError::invalid_body("`value` is not a string"));
    return Body::memory(std::move(slug), memory_value->get<std::string>());
}

std::uint64_t monotonic_created_at(std::uint64_t now, std::optional<std::uint64_t> current) {
    if (!current) return now;
    const std::uint64_t after =
        *current == std::numeric_limits<std::uint64_t>::max() ? *current : *current + 1;
    return std::max(now, after);
}

std::expected<nostr::Event, EngramError> build_event(const nostr::Keys& agent,
                                                     const nostr::Bytes32& owner, const Body& body,
                                                     std::uint64_t created_at) {
    std::string json = body.to_json_bytes();
    if (json.size() > kMaxBodyBytes)
        return std::unexpected(EngramError::body_too_large(json.size()));

    auto key = conversation_key(agent.secret_key(), owner);
    if (!key) return std::unexpected(std::move(key.error()));
    auto ciphertext = nostr::nip44::encrypt(*key, json);
    if (!ciphertext) return std::unexpected(EngramError::encrypt(ciphertext.error().message));

    nostr::Tags tags{{"d", d_tag(*key, body.slug())}, {"p", nostr::to_hex(owner)}};
    auto event =
        nostr::sign_event(agent, created_at, kKind, std::move(tags), std::move(*ciphertext));
    if (!event) return std::unexpected(EngramError::sign(event.error().message));
    return std::move(*event);
}

std::expected<Body, EngramError> validate_and_decrypt(const nostr::Event& event,
                                                      const nostr::Bytes32& expected_agent,
                                                      const nostr::Bytes32& expected_owner,
                                                      const nostr::Bytes32& own_secret,
                                                      const nostr::Bytes32& peer) {
    auto d_value = check_envelope(event, expected_agent, expected_owner);
    if (!d_value) return std::unexpected(std::move(d_value.error()));
    // Whatever stops the decryption (a key that is no curve point, a broken
    // or foreign payload), the caller learns only that it failed.
    auto key = nostr::nip44::conversation_key(own_secret, peer);
    if (!key) return std::unexpected(EngramError::decrypt());
    auto body = open_body(event, **d_value, *key);
    nostr::wipe(*key);
    return body;
}

std::expected<Body, EngramError> validate_and_decrypt(const nostr::Event& event,
                                                      const nostr::Bytes32& expected_agent,
                                                      const nostr::Bytes32& expected_owner,
                                                      const nostr::Bytes32& conversation_key) {
    auto d_value = check_envelope(event, expected_agent, expected_owner);
    if (!d_value) return std::unexpected(std::move(d_value.error()));
    return open_body(event, **d_value, conversation_key);
}

}  // namespace korvel::core::engram
