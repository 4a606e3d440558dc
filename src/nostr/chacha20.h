#pragma once

#include <cstdint>
#include <span>

namespace nostr {

// ChaCha20 (RFC 8439) with a 32-byte key and a 12-byte nonce, block counter
// from 0: XORs the key stream into data in place, so it both encrypts and
// decrypts. Our own rather than libcrypto's cipher layer, whose first use loads
// its configuration and provider tables. Data is at most 256 GiB (2^32 blocks).
void chacha20_xor(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                  std::span<std::uint8_t> data);

}  // namespace nostr
