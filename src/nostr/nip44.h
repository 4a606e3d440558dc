#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nostr/error.h"
#include "nostr/hash.h"

namespace nostr::nip44 {

// HKDF-extract(salt "nip44-v2", raw shared x coordinate).
std::expected<Bytes32, Error> conversation_key(const Bytes32& secret_key, const Bytes32& public_key);

// Version 2 payload (base64). The nonce is random unless given (tests).
std::expected<std::string, Error> encrypt(const Bytes32& conversation_key, std::string_view plaintext,
                                          const std::optional<Bytes32>& nonce = std::nullopt);
std::expected<std::string, Error> decrypt(const Bytes32& conversation_key, std::string_view payload);

}  // namespace nostr::nip44
