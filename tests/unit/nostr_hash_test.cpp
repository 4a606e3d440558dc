// Our SHA-256 (each of its engines), HMAC-SHA256 and HKDF against
// libcrypto's, on every length around the block and padding edges, at every
// alignment, and on lengths fed in uneven pieces.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "nostr/hash.h"
#include "nostr/sha256.h"
#include "support/byte_pattern.h"

namespace {

using support::byte_pattern;

// The reference result: libcrypto hashes the whole input in one call, with none of our code
// involved.
nostr::Bytes32 openssl_sha256(const std::vector<std::uint8_t>& data) {
    nostr::Bytes32 out{};
    EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha256(), nullptr);
    return out;
}

nostr::Bytes32 openssl_hmac(const std::vector<std::uint8_t>& key,
                            const std::vector<std::uint8_t>& data) {
    nostr::Bytes32 out{};
    unsigned int length = 0;
    // An empty vector may return a null data pointer, and libcrypto's HMAC interface can take a
    // null key to mean that none was given. This byte provides a real address to go with length 0.
    static const std::uint8_t empty = 0;
    HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()), data.data(),
         data.size(), out.data(), &length);
    return out;
}

// Runs through 0 to 300 without gaps, which crosses several 64-byte blocks. Padding needs 9 bytes,
// so 55 bytes still fit one block (55 + 9 = 64) while 56 need a second.
std::vector<std::size_t> lengths() {
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n <= 300; ++n) out.push_back(n);
    for (const std::size_t n : {511u, 512u, 513u, 1000u, 4095u, 4096u, 4097u, 65537u, 1000003u})
        out.push_back(n);
    return out;
}

TEST(Hash, Sha256MatchesLibcryptoOnEveryLength) {
    for (const std::size_t n : lengths()) {
        // The second argument is the length reduced to a byte, so length 300 passes 44.
        const auto data = byte_pattern(n, static_cast<std::uint8_t>(n));
        EXPECT_EQ(nostr::sha256(data), openssl_sha256(data)) << "length " << n;
    }
}

TEST(Hash, Sha256FedInPiecesMatchesOneShot) {
    const auto data = byte_pattern(1000, 7);
    // Sizes on both sides of the padding edge and of the block size leave the hash with
    // differently filled partial blocks between updates. A piece of 64 gives 15 whole blocks and a
    // tail of 40 bytes.
    for (const std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 999u}) {
        nostr::Sha256 hash;
        // The last piece is cut to what remains: with 999, the second update carries a single
        // byte.
        for (std::size_t at = 0; at < data.size(); at += piece)
            hash.update({data.data() + at, std::min(piece, data.size() - at)});
        EXPECT_EQ(hash.finish(), openssl_sha256(data)) << "piece " << piece;
    }
}

// The engines this processor runs: the portable one, and the SHA
// instructions where it has them.
std::vector<nostr::Sha256Engine> engines() {
    // On a processor without the SHA instructions this stays the only entry, so the tests then say
    // nothing about the other engine.
    std::vector<nostr::Sha256Engine> out = {nostr::Sha256Engine::Portable};
    if (nostr::cpu_has_sha_extensions()) out.push_back(nostr::Sha256Engine::CpuExtensions);
    return out;
}

TEST(Hash, EachEngineMatchesLibcryptoAtEveryLengthAlignmentAndPiece) {
    // Lengths around the block and padding edges, and one of many blocks; at
    // every offset of a 16-byte alignment; whole and fed in uneven pieces.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (const std::size_t n : {255u, 256u, 257u, 4095u, 4096u, 4097u, 100003u})
        lengths.push_back(n);
    // The 16 spare bytes leave room for the longest input at the highest offset: 15 + 100003 is
    // within the buffer.
    const auto data = byte_pattern(100003 + 16, 5);
    for (const auto engine : engines()) {
        for (const std::size_t n : lengths) {
            // Short inputs try all 16 offsets. Those above 4097 bytes step by 5 and try 0, 5, 10
            // and 15, which keeps the long case affordable.
            for (std::size_t offset = 0; offset<16; offset += n> 4097 ? 5 : 1) {
                // The reference hashes its own copy, while our engine reads in place at data +
                // offset, since a copy would lose the alignment under test.
                const std::vector<std::uint8_t> part(
                    data.begin() + static_cast<std::ptrdiff_t>(offset),
                    data.begin() + static_cast<std::ptrdiff_t>(offset + n));
                const auto expected = openssl_sha256(part);
                nostr::Sha256 whole(engine);
                whole.update({data.data() + offset, n});
                ASSERT_EQ(whole.finish(), expected) << "engine " << static_cast<int>(engine)
                                                    << ", length " << n << ", offset " << offset;
                nostr::Sha256 pieces(engine);
                // Pieces grow as 1, 10, 37, 118, 361 and so on, so updates start at changing
                // places within a block. For length 100 they are 1, 10, 37 and a last one cut to
                // 52. Length 0 makes no update at all, and finish must still give the hash of
                // empty input.
                for (std::size_t at = 0, piece = 1; at < n; at += piece, piece = piece * 3 + 7)
                    pieces.update({data.data() + offset + at, std::min(piece, n - at)});
                ASSERT_EQ(pieces.finish(), expected)
                    << "pieces, engine " << static_cast<int>(engine) << ", length " << n;
            }
        }
    }
}

TEST(Hash, HmacMatchesLibcryptoOnKeyAndDataLengths) {
    // Keys shorter than, equal to and longer than the 64-byte block.
    for (const std::size_t key_length : {0u, 1u, 31u, 32u, 63u, 64u, 65u, 100u, 200u}) {
        // HMAC's inner hash reads a 64-byte key block before the data, so the padding edges stay
        // at the same places: 64 + 55 + 9 fills two blocks exactly, and one more byte needs a
        // third.
        for (const std::size_t n : {0u, 1u, 55u, 56u, 64u, 119u, 120u, 1000u}) {
            const auto key = byte_pattern(key_length, 1);
            const auto data = byte_pattern(n, 2);
            EXPECT_EQ(nostr::hmac_sha256(key, data), openssl_hmac(key, data))
                << "key " << key_length << ", data " << n;
        }
    }
}

TEST(Hash, HkdfExpandMatchesLibcrypto) {
    const auto prk = byte_pattern(32, 3);
    for (const std::size_t info_length : {0u, 1u, 32u, 100u}) {
        // HKDF-Expand numbers its 32-byte blocks with a single byte, so 255 * 32 = 8160 is the
        // longest output it allows. Lengths 31, 33 and 76 end inside a block and check that the
        // last one is cut.
        for (const std::size_t length : {1u, 31u, 32u, 33u, 76u, 255u * 32u}) {
            const auto info = byte_pattern(info_length, 4);
            std::vector<std::uint8_t> expected(length);
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
            ASSERT_NE(ctx, nullptr);
            ASSERT_EQ(EVP_PKEY_derive_init(ctx), 1);
            // Expand-only mode uses the key as the pseudorandom key directly. With the extract
            // step left in, libcrypto would derive a different key first and the results could not
            // match.
            ASSERT_EQ(EVP_PKEY_CTX_set_hkdf_mode(ctx, EVP_KDF_HKDF_MODE_EXPAND_ONLY), 1);
            ASSERT_EQ(EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()), 1);
            ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_key(ctx, prk.data(), static_cast<int>(prk.size())), 1);
            // Empty info is left unset, which means the same to HKDF and avoids passing a pointer
            // that may be null.
            if (!info.empty()) {
                ASSERT_EQ(
                    EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(), static_cast<int>(info.size())),
                    1);
            }
            // On input this holds the buffer's capacity, and libcrypto writes the produced length
            // back to it.
            std::size_t out_length = length;
            ASSERT_EQ(EVP_PKEY_derive(ctx, expected.data(), &out_length), 1);
            EVP_PKEY_CTX_free(ctx);
            EXPECT_EQ(nostr::hkdf_expand(prk, info, length).value(), expected)
                << "info " << info_length << ", length " << length;
        }
    }
}

}  // namespace
