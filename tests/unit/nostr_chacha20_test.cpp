// Our ChaCha20 against libcrypto's on lengths around the 64-byte block, and
// as its own inverse. The NIP-44 vectors check it inside the payloads too.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "nostr/chacha20.h"
#include "support/byte_pattern.h"

namespace {

using support::byte_pattern;

// libcrypto's IV is the 32-bit little-endian block counter, then the nonce.
std::vector<std::uint8_t> openssl_chacha20(const std::array<std::uint8_t, 32>& key,
                                           const std::array<std::uint8_t, 12>& nonce,
                                           std::vector<std::uint8_t> data) {
    std::uint8_t iv[16] = {};
    // Copying to offset 4 leaves the counter bytes zero, so libcrypto starts at block 0, and the
    // 12 nonce bytes fill the 16-byte IV exactly.
    std::copy(nonce.begin(), nonce.end(), iv + 4);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv), 1);
    // Encrypts in place: a stream cipher's output is as long as its input, so the buffer needs no
    // room for padding.
    EXPECT_EQ(
        EVP_EncryptUpdate(ctx, data.data(), &written, data.data(), static_cast<int>(data.size())),
        1);
    EVP_CIPHER_CTX_free(ctx);
    return data;
}

TEST(ChaCha20, MatchesLibcryptoAndUndoesItself) {
    std::vector<std::size_t> lengths;
    // Every length to 200 crosses the block edges at 64, 128 and 192, and includes empty input.
    // The longer ones add both sides of 256 and a partial last block: 100001 is 1562 blocks and 33
    // bytes.
    for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (const std::size_t n : {255u, 256u, 257u, 4096u, 65536u, 100001u}) lengths.push_back(n);
    for (const std::size_t n : lengths) {
        std::array<std::uint8_t, 32> key{};
        std::array<std::uint8_t, 12> nonce{};
        // The cast wraps at 256, so length 257 has the same seeds as length 1: key 1, nonce 2.
        const auto key_bytes = byte_pattern(32, static_cast<std::uint8_t>(n));
        const auto nonce_bytes = byte_pattern(12, static_cast<std::uint8_t>(n + 1));
        std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
        std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
        const auto plain = byte_pattern(n, 9);
        auto data = plain;
        nostr::chacha20_xor(key, nonce, data);
        EXPECT_EQ(data, openssl_chacha20(key, nonce, plain)) << "length " << n;
        // XOR with the same keystream a second time must restore the plaintext.
        nostr::chacha20_xor(key, nonce, data);
        EXPECT_EQ(data, plain) << "length " << n;
    }
}

}  // namespace
