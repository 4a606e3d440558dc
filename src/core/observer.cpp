/*
 * Turns a JSON payload into text, checks its size, derives a NIP-44 conversation key from the
 * sender's secret key and the recipient, and encrypts the text under that key. The two public
 * overloads differ only in the JSON type they accept; both hand their text to one helper, which
 * returns the ciphertext or an error naming the step that failed.
 */
#include "core/observer.h"

#include "nostr/json.h"
#include "nostr/nip44.h"

namespace korvel::core::observer {
namespace {

// Taken by value, the plaintext is this function's own buffer to wipe. Each outcome is stored in
// `result` instead of being returned early, so the wipe also runs after a failure.
std::expected<std::string, ObserverPayloadError> encrypt_json(const nostr::Keys& sender,
                                                              const nostr::Bytes32& recipient,
                                                              std::string plaintext) {
    std::expected<std::string, ObserverPayloadError> result;
    // The limit is inclusive: 65535 bytes pass, 65536 are refused before a key is derived.
    if (plaintext.size() > kMaxPlaintextBytes) {
        result = std::unexpected(ObserverPayloadError::plaintext_too_large(plaintext.size()));
    } else if (auto key = nostr::nip44::conversation_key(sender.secret_key(), recipient); !key) {
        result = std::unexpected(ObserverPayloadError::nip44(key.error().message));
    } else if (auto ciphertext = nostr::nip44::encrypt(*key, plaintext); !ciphertext) {
        result = std::unexpected(ObserverPayloadError::nip44(ciphertext.error().message));
    } else {
        result = std::move(*ciphertext);
    }
    nostr::wipe(plaintext);
    return result;
}

}  // namespace

std::string ObserverPayloadError::text() const {
    switch (kind_) {
        case Kind::Nip44:
            return "NIP-44 error: " + reason_;
        case Kind::Json:
            return "JSON error: " + reason_;
        case Kind::InvalidCiphertextLength:
            return "invalid NIP-44 ciphertext length: " + std::to_string(size_);
        case Kind::PlaintextTooLarge:
            return "observer plaintext exceeds " + std::to_string(kMaxPlaintextBytes) +
                   " bytes (got " + std::to_string(size_) + ")";
        case Kind::InvalidPayloadField:
            break;
    }
    return "invalid payload field: " + reason_;
}

// The program's JSON writer never fails (it replaces invalid UTF-8), so the
// Json case cannot arise here.
std::expected<std::string, ObserverPayloadError> encrypt_observer_payload(
    const nostr::Keys& sender, const nostr::Bytes32& recipient, const nlohmann::json& payload) {
    return encrypt_json(sender, recipient, nostr::json_compact(payload));
}

// ordered_json keeps keys in insertion order, whereas plain json sorts them.
std::expected<std::string, ObserverPayloadError> encrypt_observer_payload(
    const nostr::Keys& sender, const nostr::Bytes32& recipient,
    const nlohmann::ordered_json& payload) {
    return encrypt_json(sender, recipient, nostr::json_compact(payload));
}

}  // namespace korvel::core::observer
