#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nostr/error.h"
#include "nostr/hash.h"

namespace nostr::nip44 {

// HKDF-extract(salt "nip44-v2", raw shared x coordinate).
std::expected<Bytes32, Error> conversation_key(const Bytes32& secret_key,
                                               const Bytes32& public_key);

// HKDF-expand(conversation key, info = nonce, 76 bytes), sliced 32/12/32.
struct MessageKeys {
    std::array<std::uint8_t, 32> chacha_key{};
    std::array<std::uint8_t, 12> chacha_nonce{};
    Bytes32 hmac_key{};
    ~MessageKeys();  // wipes the keys
};
std::expected<MessageKeys, Error> message_keys(const Bytes32& conversation_key,
                                               const Bytes32& nonce);

// Length of the padded plaintext (without its length prefix).
std::uint64_t padded_length(std::uint64_t unpadded_length);

// Version 2 payload (base64). The nonce is random unless given (tests). The
// plaintext is valid UTF-8 of 1 to 2^32-1 bytes; from 65536 bytes on it gets
// the extended 6-byte length prefix. decrypt's errors are NIP-44's texts:
// "unknown encryption version", "invalid payload size", "invalid base64",
// "invalid data size", "unknown encryption version N", "invalid MAC",
// "invalid padding".
std::expected<std::string, Error> encrypt(const Bytes32& conversation_key,
                                          std::string_view plaintext,
                                          const std::optional<Bytes32>& nonce = std::nullopt);
std::expected<std::string, Error> decrypt(const Bytes32& conversation_key,
                                          std::string_view payload);

}  // namespace nostr::nip44
