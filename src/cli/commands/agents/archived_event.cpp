// The archived-identities snapshot checked where it lies in its answer: a
// snapshot names every archived identity in one event, so its tags are
// read from its text, never built one by one.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "cli/commands/agents/archived.h"
#include "client/answer.h"
#include "nostr/event.h"
#include "nostr/hex.h"
#include "nostr/keys.h"
#include "sdk/checks.h"

namespace korvel::cli::agents {

namespace {

std::unexpected<CliError> fail(std::string message) {
    return std::unexpected(CliError::other(std::move(message)));
}

std::unexpected<CliError> crypto_failure(std::string_view reason) {
    return fail("archived-identities event failed cryptographic verification: " +
                std::string(reason));
}

template <std::size_t N>
bool to_bytes(std::string_view hex, std::array<std::uint8_t, N>& out) {
    if (hex.size() != 2 * N) return false;
    auto bytes = nostr::from_hex(hex);
    if (!bytes || bytes->size() != N) return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

}  // namespace

std::expected<void, CliError> verify_archived_event(
    nostr::JsonValue event, std::string_view relay_key,
    const std::function<void(std::string_view)>& archived) {
    if (auto reason = event_shape_error(event))
        return fail("archived-identities event is malformed: " + *reason);
    // The event's tags held as their canonical text, about the size they
    // came in, for the id.
    auto read = read_event(event);
    if (!read) return fail("archived-identities event is malformed: " + read.error());
    const nostr::Event& snapshot = *read;
    if (snapshot.kind != kArchivedIdentitiesKind) {
        return fail("archived-identities event has wrong kind: " + std::to_string(snapshot.kind));
    }
    const std::string author = sdk::lower_ascii(snapshot.pubkey);
    if (author != relay_key) {
        return fail("archived-identities event author " + author + " does not match relay self " +
                    std::string(relay_key));
    }
    const nostr::JsonValue tags = read_event_fields(event).tags;
    std::size_t dash_tags = 0;
    bool dash_malformed = false;
    each_tag(tags, [&](const EventTag& tag) {
        if (!tag.named("-")) return;
        ++dash_tags;
        if (tag.size != 1) dash_malformed = true;
    });
    if (dash_malformed) {
        return fail("archived-identities event has a malformed NIP-70 '-' tag (expected arity 1)");
    }
    if (dash_tags != 1) {
        return fail("archived-identities event must have exactly one NIP-70 '-' tag, found " +
                    std::to_string(dash_tags));
    }

    auto id = nostr::event_id(snapshot.pubkey, snapshot.created_at, snapshot.kind, {},
                              snapshot.tag_text, snapshot.content);
    if (!id || nostr::to_hex(*id) != snapshot.id) return crypto_failure("Invalid event ID");
    nostr::Bytes32 key{};
    nostr::Signature signature{};
    if (!to_bytes(snapshot.pubkey, key) || !to_bytes(snapshot.sig, signature) ||
        !nostr::verify_signature(key, *id, signature)) {
        return crypto_failure("Invalid signature");
    }

    std::string scratch;
    each_tag(tags, [&](const EventTag& tag) {
        if (tag.size < 2 || !tag.named("p")) return;
        const std::string_view value = tag.text(1, scratch);
        if (nostr::is_hex64(value)) archived(value);
    });
    return {};
}

}  // namespace korvel::cli::agents
