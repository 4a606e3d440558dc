/*
 * Declares SHA-256, HMAC-SHA-256 and HKDF in its two steps, and the wiping of secret buffers.
 * Digests come back by value as 32-byte arrays, so the result of hkdf_extract can be passed
 * straight on as the prk of hkdf_expand.
 */
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "nostr/error.h"

namespace nostr {

using Bytes32 = std::array<std::uint8_t, 32>;

Bytes32 sha256(std::span<const std::uint8_t> data);
Bytes32 sha256(std::string_view data);
Bytes32 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Bytes32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
// The one call here that can report an Error: HKDF over SHA-256 is limited to 255 blocks of 32
// bytes, 8160 in all.
std::expected<std::vector<std::uint8_t>, Error> hkdf_expand(std::span<const std::uint8_t> prk,
                                                            std::span<const std::uint8_t> info,
                                                            std::size_t length);

// Overwrites a buffer that held a secret so the compiler cannot drop the write.
void wipe(std::span<std::uint8_t> buffer);
void wipe(std::string& buffer);

}  // namespace nostr
