/*
 * Builds the unsigned events that ask for an identity to be archived or unarchived, and the agent
 * observer frames. Both archive builders go through one helper, which checks the note and takes
 * its tags from identity_archive_tags; the observer frame builder checks its input and makes its
 * own tags. Nothing is signed here: the result is an UnsignedEvent with kind, content and tags
 * filled in. The first check that fails ends the call with its SdkError, so no partly built event
 * or tag list reaches the caller.
 */
#include "sdk/identity.h"

#include <utility>

#include "nostr/hex.h"
#include "sdk/checks.h"
#include "sdk/checks_unicode.h"

namespace korvel::sdk {
namespace {

std::unexpected<SdkError> fail(std::string text) {
    return std::unexpected(SdkError::invalid_input(std::move(text)));
}

// Covers 0x00 to 0x1f, 0x7f and 0x80 to 0x9f. Space (0x20) and the no-break space (0xa0) lie just
// outside and pass.
bool is_control(char32_t code) {
    return code <= 0x1f || (code >= 0x7f && code <= 0x9f);
}

// Tests decoded code points, not bytes, since a UTF-8 continuation byte can fall in the control
// range: U+00C0 is stored as C3 80, and a byte test would reject it for the 0x80. Invalid
// sequences are stepped over and don't count as controls.
bool has_control_character(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const unicode::Decoded d = unicode::decode(text, at);
        if (d.valid && is_control(d.code)) return true;
        at += d.length;
    }
    return false;
}

std::expected<UnsignedEvent, SdkError> archive_request(
    std::uint16_t kind, const std::string& target_pubkey, const std::string& note,
    const std::optional<std::string>& reason, const std::optional<std::string>& replaced_by,
    const std::optional<AuthTagStrings>& auth_tag) {
    // The note is measured before the tags are built, so an oversized note is reported ahead of a
    // bad key or reason.
    if (auto size = check_content_size(note, kMaxContentBytes); !size)
        return std::unexpected(size.error());
    auto tags = identity_archive_tags(target_pubkey, reason, replaced_by, auth_tag);
    if (!tags) return std::unexpected(std::move(tags.error()));
    UnsignedEvent event;
    event.kind = kind;
    event.content = note;
    event.tags = std::move(*tags);
    // A signer may ask for its own identity to be archived, so signing must
    // keep ["p", target] even when the target is the signer.
    event.allow_self_tag = true;
    return event;
}

}  // namespace

// Tags come out in a fixed order: "-", "p", then "reason", "replaced-by" and "auth" for the
// arguments that are present.
std::expected<nostr::Tags, SdkError> identity_archive_tags(
    const std::string& target_pubkey, const std::optional<std::string>& reason,
    const std::optional<std::string>& replaced_by, const std::optional<AuthTagStrings>& auth_tag) {
    auto target = check_pubkey_hex(target_pubkey, "target_pubkey");
    if (!target) return std::unexpected(std::move(target.error()));

    nostr::Tags tags;
    if (auto r = push_tag(tags, {"-"}); !r) return std::unexpected(r.error());
    // Copied rather than moved, because the target is compared with the replacement below.
    if (auto r = push_tag(tags, {"p", *target}); !r) return std::unexpected(r.error());
    if (reason) {
        // The limit counts bytes, not characters, so a two-byte letter uses up two. A reason of
        // exactly the maximum length passes.
        if (reason->size() > kMaxArchiveReasonBytes) {
            return fail("reason code exceeds maximum length of " +
                        std::to_string(kMaxArchiveReasonBytes) + " UTF-8 bytes (got " +
                        std::to_string(reason->size()) + ")");
        }
        if (has_control_character(*reason))
            return fail("reason code must not contain control characters");
        if (auto r = push_tag(tags, {"reason", *reason}); !r) return std::unexpected(r.error());
    }
    if (replaced_by) {
        auto replacement = check_pubkey_hex(*replaced_by, "replaced_by");
        if (!replacement) return std::unexpected(std::move(replacement.error()));
        // Compares the values check_pubkey_hex returned, not the raw arguments, and must come
        // before the replacement is moved into its tag.
        if (*replacement == *target) return fail("replaced-by must differ from the target");
        if (auto r = push_tag(tags, {"replaced-by", std::move(*replacement)}); !r)
            return std::unexpected(r.error());
    }
    if (auth_tag) {
        const auto& [label, owner, conditions, signature] = *auth_tag;
        if (label != "auth") return fail("auth tag label must be \"auth\" (got \"" + label + "\")");
        // The key is only checked; the tag below carries the owner exactly as the caller wrote it.
        if (auto key = check_pubkey_hex(owner, "auth tag owner pubkey"); !key)
            return std::unexpected(key.error());
        // 128 hex digits are the 64 bytes of a signature. This tests the form alone.
        if (signature.size() != 128 || !nostr::is_hex(signature))
            return fail("auth tag signature must be 128-character hex");
        if (auto r = push_tag(tags, {"auth", owner, conditions, signature}); !r)
            return std::unexpected(r.error());
    }
    return tags;
}

std::expected<UnsignedEvent, SdkError> build_archive_identity_request(
    const std::string& target_pubkey, const std::string& note,
    const std::optional<std::string>& reason, const std::optional<std::string>& replaced_by,
    const std::optional<AuthTagStrings>& auth_tag) {
    return archive_request(kKindArchiveIdentity, target_pubkey, note, reason, replaced_by,
                           auth_tag);
}

std::expected<UnsignedEvent, SdkError> build_unarchive_identity_request(
    const std::string& target_pubkey, const std::string& note,
    const std::optional<std::string>& reason, const std::optional<AuthTagStrings>& auth_tag) {
    // An unarchive request has no successor, so passing nullopt leaves out the "replaced-by" tag.
    return archive_request(kKindUnarchiveIdentity, target_pubkey, note, reason, std::nullopt,
                           auth_tag);
}

// Judges by length alone, with both bounds included; the content is not decoded.
bool content_looks_like_nip44(std::string_view content) {
    return content.size() >= kMinNip44PayloadBytes && content.size() <= kMaxNip44PayloadBytes;
}

std::expected<UnsignedEvent, SdkError> build_agent_observer_frame(
    const std::string& recipient_pubkey, const std::string& agent_pubkey, const std::string& frame,
    const std::string& content) {
    // The match is exact, so a different letter case is refused.
    if (frame != kFrameTelemetry && frame != kFrameControl) {
        return fail("observer frame must be " + quoted(kFrameTelemetry) + " or " +
                    quoted(kFrameControl));
    }
    if (!content_looks_like_nip44(content))
        return fail("observer frame content must be NIP-44 v2 ciphertext");
    auto recipient = check_pubkey_hex(recipient_pubkey, "recipient_pubkey");
    if (!recipient) return std::unexpected(std::move(recipient.error()));
    auto agent = check_pubkey_hex(agent_pubkey, "agent_pubkey");
    if (!agent) return std::unexpected(std::move(agent.error()));

    nostr::Tags tags;
    if (auto r = push_tag(tags, {"p", std::move(*recipient)}); !r)
        return std::unexpected(r.error());
    if (auto r = push_tag(tags, {"agent", std::move(*agent)}); !r)
        return std::unexpected(r.error());
    if (auto r = push_tag(tags, {"frame", frame}); !r) return std::unexpected(r.error());
    UnsignedEvent event;
    event.kind = kKindObserverFrame;
    event.content = content;
    event.tags = std::move(tags);
    return event;
}

}  // namespace korvel::sdk
