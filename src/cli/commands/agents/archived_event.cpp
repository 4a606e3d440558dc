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

}  // namespace

std::expected<void, CliError> verify_archived_event(
    nostr::JsonValue event, std::string_view relay_key,
    const std::function<void(std::string_view)>& archived) {
    if (auto reason = event_shape_error(event))
        return fail("archived-identities event is malformed: " + *reason);
    const EventFields fields = read_event_fields(event);
    // The dereferences of kind here and of pubkey below have no check of their own: they rely on
    // event_shape_error having turned away an event without them, so that check has to stay first.
    const std::uint64_t kind = *fields.kind.as_unsigned();
    if (kind != kArchivedIdentitiesKind) {
        return fail("archived-identities event has wrong kind: " + std::to_string(kind));
    }
    const std::string author = *fields.pubkey.string();
    if (author != relay_key) {
        return fail("archived-identities event author " + author + " does not match relay self " +
                    std::string(relay_key));
    }
    const nostr::JsonValue tags = fields.tags;
    std::size_t dash_tags = 0;
    bool dash_malformed = false;
    // Every "-" tag is counted, whatever its size. ["-"] alone passes; ["-","x"] also counts as
    // one but sets dash_malformed, which is reported ahead of the count.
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

    // Up to here kind, author and tags are only what the event claims. The id and signature tie
    // them to the author's key, so no `p` value may reach `archived` before this switch has
    // passed.
    switch (check_signature(event)) {
        case Signature::WrongId:
            return crypto_failure("Invalid event ID");
        case Signature::BadSignature:
            return crypto_failure("Invalid signature");
        case Signature::Valid:
            break;
    }

    std::string scratch;
    // `value` is a view that can lie in `scratch`, which the next tag reuses, so a callback that
    // keeps a key has to copy it, as fetch_archived_snapshot does with emplace_back.
    each_tag(tags, [&](const EventTag& tag) {
        // The size is tested first because a bare ["p"] has no element 1 to read. A value that is
        // not 64 hex digits is skipped without an error, and a key named twice is handed over
        // twice.
        if (tag.size < 2 || !tag.named("p")) return;
        const std::string_view value = tag.text(1, scratch);
        if (nostr::is_hex64(value)) archived(value);
    });
    return {};
}

}  // namespace korvel::cli::agents
