#include "nostr/keys.h"

#include <secp256k1.h>
#include <secp256k1_ecdh.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <algorithm>
#include <iterator>
#include <tuple>

#include "nostr/hex.h"
#include "nostr/nip19.h"
#include "nostr/random.h"

namespace nostr {
namespace {

// One context for the process, made on first use so that commands without
// keys pay nothing for it, and randomised against side channels. It is never
// changed afterwards, so sharing it is safe.
const secp256k1_context* context() {
    static const secp256k1_context* const instance = [] {
        secp256k1_context* created = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        auto seed = random_bytes(32);
        // Randomisation only adds blinding; a failure leaves a working context.
        [[maybe_unused]] const int randomised = secp256k1_context_randomize(created, seed.data());
        wipe(seed);
        return created;
    }();
    return instance;
}

// A secret key that is not in [1, n-1] is no key.
bool is_valid_secret(const Bytes32& secret) {
    return secp256k1_ec_seckey_verify(context(), secret.data()) == 1;
}

struct KeypairGuard {
    secp256k1_keypair keypair{};
    ~KeypairGuard() { wipe(std::span<std::uint8_t>(keypair.data, sizeof keypair.data)); }
};

std::expected<Bytes32, Error> secret_from_text(std::string_view text) {
    const bool looks_bech32 =
        text.size() > 5 && (text.starts_with("nsec1") || text.starts_with("NSEC1"));
    if (looks_bech32) {
        auto decoded = decode_nip19(text);
        if (!decoded) return std::unexpected(decoded.error());
        if (const auto* nsec = std::get_if<Nsec>(&*decoded)) return nsec->key;
        return std::unexpected(Error{"expected an nsec"});
    }
    // The messages never quote the text: it is meant to be a secret.
    if (text.size() != 64 || !is_hex(text))
        return std::unexpected(Error{"expected 64 hex digits or an nsec"});
    return from_hex32(text);
}

}  // namespace

Keys::~Keys() {
    wipe(secret_);
    wipe(keypair_);
}

std::expected<Keys, Error> Keys::parse(std::string_view secret) {
    auto bytes = secret_from_text(secret);
    if (!bytes) return std::unexpected(bytes.error());
    auto keys = from_secret(*bytes);
    wipe(*bytes);
    return keys;
}

std::expected<Keys, Error> Keys::from_secret(const Bytes32& secret) {
    if (!is_valid_secret(secret)) return std::unexpected(Error{"secret key is out of range"});
    KeypairGuard guard;
    secp256k1_xonly_pubkey xonly;
    if (secp256k1_keypair_create(context(), &guard.keypair, secret.data()) != 1 ||
        secp256k1_keypair_xonly_pub(context(), &xonly, nullptr, &guard.keypair) != 1)
        return std::unexpected(Error{"secret key is out of range"});
    Keys keys;
    keys.secret_ = secret;
    (void)secp256k1_xonly_pubkey_serialize(context(), keys.public_.data(), &xonly);
    static_assert(sizeof guard.keypair.data == std::tuple_size_v<decltype(keys.keypair_)>);
    std::copy(std::begin(guard.keypair.data), std::end(guard.keypair.data), keys.keypair_.begin());
    keys.has_keypair_ = true;
    return keys;
}

Keys Keys::generate() {
    for (;;) {
        auto bytes = random_bytes(32);
        Bytes32 secret{};
        std::copy(bytes.begin(), bytes.end(), secret.begin());
        wipe(bytes);
        // Out of range with probability about 2^-128; draw again then.
        auto keys = from_secret(secret);
        wipe(secret);
        if (keys) return std::move(*keys);
    }
}

std::string Keys::public_key_hex() const {
    return to_hex(public_);
}

std::expected<Signature, Error> Keys::sign(const Bytes32& message) const {
    if (!has_keypair_) return std::unexpected(Error{"secret key is out of range"});
    KeypairGuard guard;
    std::copy(keypair_.begin(), keypair_.end(), guard.keypair.data);
    // Fresh auxiliary randomness for every signature (BIP-340's recommended
    // hardening against fault and side-channel attacks on the nonce).
    auto aux = random_bytes(32);
    Signature signature{};
    const int signed_ok = secp256k1_schnorrsig_sign32(context(), signature.data(), message.data(),
                                                      &guard.keypair, aux.data());
    wipe(aux);
    if (signed_ok != 1) return std::unexpected(Error{"signing failed"});
    return signature;
}

bool verify_signature(const Bytes32& public_key, const Bytes32& message,
                      const Signature& signature) {
    secp256k1_xonly_pubkey xonly;
    if (secp256k1_xonly_pubkey_parse(context(), &xonly, public_key.data()) != 1) return false;
    return secp256k1_schnorrsig_verify(context(), signature.data(), message.data(), message.size(),
                                       &xonly) == 1;
}

bool is_valid_public_key(const Bytes32& public_key) {
    secp256k1_xonly_pubkey xonly;
    return secp256k1_xonly_pubkey_parse(context(), &xonly, public_key.data()) == 1;
}

std::expected<Bytes32, Error> parse_public_key_hex(std::string_view hex) {
    if (hex.size() != 64 || !is_hex(hex))
        return std::unexpected(Error{"public key must be 64 hex digits"});
    auto key = from_hex32(hex);
    if (!key) return std::unexpected(key.error());
    if (!is_valid_public_key(*key))
        return std::unexpected(Error{"public key is not a point on the curve"});
    return *key;
}

std::expected<Bytes32, Error> ecdh_shared_x(const Bytes32& secret_key, const Bytes32& public_key) {
    if (!is_valid_secret(secret_key)) return std::unexpected(Error{"secret key is out of range"});
    // An x-only key stands for the point with even y; the shared point's x
    // coordinate is the same for either y, so the even one is as good.
    std::uint8_t compressed[33];
    compressed[0] = 0x02;
    std::copy(public_key.begin(), public_key.end(), compressed + 1);
    secp256k1_pubkey point;
    if (secp256k1_ec_pubkey_parse(context(), &point, compressed, sizeof compressed) != 1)
        return std::unexpected(Error{"public key is not a point on the curve"});
    // The library hashes the shared point by default; the raw x coordinate is
    // wanted here, so the "hash" copies it out unchanged.
    const secp256k1_ecdh_hash_function copy_x = [](unsigned char* output, const unsigned char* x32,
                                                   const unsigned char*, void*) -> int {
        std::copy(x32, x32 + 32, output);
        return 1;
    };
    Bytes32 shared{};
    if (secp256k1_ecdh(context(), shared.data(), &point, secret_key.data(), copy_x, nullptr) != 1)
        return std::unexpected(Error{"ECDH failed"});
    return shared;
}

}  // namespace nostr
