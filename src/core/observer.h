// Encryption of observer payloads: a record written as compact JSON and
// encrypted with NIP-44 version 2 to one recipient, ready for an observer
// frame (sdk/identity.h wraps it).
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "nostr/hash.h"
#include "nostr/keys.h"

namespace korvel::core::observer {

// NIP-44 version 2 cannot carry more plaintext than this.
inline constexpr std::size_t kMaxPlaintextBytes = 65535;

class ObserverPayloadError {
  public:
    enum class Kind {
        Nip44,
        Json,
        InvalidCiphertextLength,
        PlaintextTooLarge,
        InvalidPayloadField
    };

    static ObserverPayloadError nip44(std::string reason) {
        return {Kind::Nip44, std::move(reason), 0};
    }
    static ObserverPayloadError json(std::string reason) {
        return {Kind::Json, std::move(reason), 0};
    }
    static ObserverPayloadError invalid_ciphertext_length(std::size_t length) {
        return {Kind::InvalidCiphertextLength, {}, length};
    }
    static ObserverPayloadError plaintext_too_large(std::size_t size) {
        return {Kind::PlaintextTooLarge, {}, size};
    }
    static ObserverPayloadError invalid_payload_field(std::string reason) {
        return {Kind::InvalidPayloadField, std::move(reason), 0};
    }

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }
    std::size_t size() const { return size_; }
    std::string text() const;

    friend bool operator==(const ObserverPayloadError&, const ObserverPayloadError&) = default;

  private:
    ObserverPayloadError(Kind kind, std::string reason, std::size_t size)
        : kind_(kind), reason_(std::move(reason)), size_(size) {}

    Kind kind_;
    std::string reason_;
    std::size_t size_ = 0;
};

// The record as compact JSON, encrypted from the sender to the recipient with
// a fresh random nonce. The plaintext is wiped before it is released.
std::expected<std::string, ObserverPayloadError> encrypt_observer_payload(
    const nostr::Keys& sender, const nostr::Bytes32& recipient, const nlohmann::json& payload);
std::expected<std::string, ObserverPayloadError> encrypt_observer_payload(
    const nostr::Keys& sender, const nostr::Bytes32& recipient,
    const nlohmann::ordered_json& payload);

}  // namespace korvel::core::observer
