#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nostr/error.h"
#include "nostr/hash.h"

namespace nostr {

using Signature = std::array<std::uint8_t, 64>;

// A secp256k1 key pair: the secret key and its x-only public key.
class Keys {
  public:
    // 64 hex digits (either case) or a bech32 "nsec".
    static std::expected<Keys, Error> parse(std::string_view secret);
    static std::expected<Keys, Error> from_secret(const Bytes32& secret);
    static Keys generate();

    Keys() = default;  // no key: all zero, sign() refuses it
    Keys(const Keys&) = default;
    Keys(Keys&&) = default;
    Keys& operator=(const Keys&) = default;
    Keys& operator=(Keys&&) = default;
    ~Keys();  // wipes the secret key

    const Bytes32& secret_key() const { return secret_; }
    const Bytes32& public_key() const { return public_; }
    std::string public_key_hex() const;  // 64 lower-case hex digits

    // BIP-340 over a 32-byte message, with fresh 32-byte aux randomness.
    std::expected<Signature, Error> sign(const Bytes32& message) const;

  private:
    Bytes32 secret_{};
    Bytes32 public_{};
    // The library's key pair, made once with the keys: making it is a point
    // multiplication, as dear as the signature itself. 96 bytes that the
    // library allows to be copied; empty means no key.
    std::array<std::uint8_t, 96> keypair_{};
    bool has_keypair_ = false;
};

// BIP-340 verification; false for a public key that is not on the curve.
bool verify_signature(const Bytes32& public_key, const Bytes32& message,
                      const Signature& signature);
// True when the 32 bytes are the x coordinate of a point on the curve.
bool is_valid_public_key(const Bytes32& public_key);
// 64 hex digits (either case) that name a point on the curve.
std::expected<Bytes32, Error> parse_public_key_hex(std::string_view hex);

// The raw x coordinate of secret_key times the point named by public_key (an
// x-only key), unhashed, as NIP-44 needs it.
std::expected<Bytes32, Error> ecdh_shared_x(const Bytes32& secret_key, const Bytes32& public_key);

}  // namespace nostr
