/*
 * One-call SHA-256, HMAC and HKDF over the incremental Sha256, plus the wiping of buffers that
 * held secrets. HMAC keeps its key as one prepared block, from which both pads are derived at each
 * digest. For HKDF, extract comes first: its 32-byte result is the shortest key expand accepts.
 */
#include "nostr/hash.h"

#include <string.h>

#include <algorithm>

#include "nostr/sha256.h"

namespace nostr {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::size_t block_size = 64;

// HMAC (RFC 2104) with the key already brought to one block; the inner and
// outer pads are the block XOR 0x36 and 0x5c.
class Hmac {
  public:
    explicit Hmac(std::span<const std::uint8_t> key) {
        // A key of 65 bytes is replaced by its 32-byte digest, one of 64 is taken as it is.
        // Whatever the key does not fill stays zero from block_'s initializer.
        if (key.size() > block_size) {
            Sha256 hashed;
            hashed.update(key);
            const auto digest = hashed.finish();
            std::copy(digest.begin(), digest.end(), block_.begin());
        } else {
            std::copy(key.begin(), key.end(), block_.begin());
        }
    }
    // Not copyable, so the key block exists once and the destructor wipes it.
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;
    ~Hmac() { wipe(block_); }

    // Hashes the pieces in order as if they were joined, which spares callers a joined buffer. The
    // key block is not changed, so one Hmac can make many digests.
    template <typename... Pieces>
    Bytes32 digest(const Pieces&... pieces) const {
        std::array<std::uint8_t, block_size> pad;
        Sha256 inner;
        for (std::size_t i = 0; i < block_size; ++i) pad[i] = block_[i] ^ 0x36;
        inner.update(pad);
        (inner.update(pieces), ...);
        auto inner_digest = inner.finish();
        Sha256 outer;
        for (std::size_t i = 0; i < block_size; ++i) pad[i] = block_[i] ^ 0x5c;
        outer.update(pad);
        outer.update(inner_digest);
        wipe(pad);
        wipe(inner_digest);
        return outer.finish();
    }

  private:
    std::array<std::uint8_t, block_size> block_{};
};

}  // namespace

Bytes32 sha256(std::span<const std::uint8_t> data) {
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

Bytes32 sha256(std::string_view data) {
    return sha256(as_bytes(data));
}

Bytes32 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return Hmac(key).digest(data);
}

Bytes32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
    // HKDF-Extract is HMAC with the salt as key (RFC 5869, 2.2).
    return hmac_sha256(salt, ikm);
}

std::expected<std::vector<std::uint8_t>, Error> hkdf_expand(std::span<const std::uint8_t> prk,
                                                            std::span<const std::uint8_t> info,
                                                            std::size_t length) {
    if (prk.size() < 32) return std::unexpected(Error{"HKDF pseudo-random key is too short"});
    // The block index is a single byte starting at 1, so 255 blocks of 32 bytes are the most it
    // can number.
    if (length == 0 || length > 255 * 32)
        return std::unexpected(Error{"invalid HKDF output length"});
    // T(i) = HMAC(PRK, T(i-1) | info | i), T(0) empty (RFC 5869, 2.3).
    const Hmac hmac(prk);
    std::vector<std::uint8_t> out;
    out.reserve(length);
    Bytes32 previous{};
    for (std::uint8_t counter = 1; out.size() < length; ++counter) {
        // The first block has no predecessor and chains nothing; later ones chain all 32 bytes,
        // even when the output takes only part: length 40 takes 32, then 8.
        const std::span<const std::uint8_t> chained(previous.data(), counter == 1 ? 0 : 32);
        const std::array<std::uint8_t, 1> index = {counter};
        previous = hmac.digest(chained, info, index);
        const std::size_t take = std::min<std::size_t>(32, length - out.size());
        out.insert(out.end(), previous.begin(),
                   previous.begin() + static_cast<std::ptrdiff_t>(take));
    }
    wipe(previous);
    return out;
}

// explicit_bzero is kept by the compiler, where a memset on a buffer about to die may be dropped.
void wipe(std::span<std::uint8_t> buffer) {
    if (!buffer.empty()) explicit_bzero(buffer.data(), buffer.size());
}

// Overwrites the characters but leaves the string's length as it was.
void wipe(std::string& buffer) {
    if (!buffer.empty()) explicit_bzero(buffer.data(), buffer.size());
}

}  // namespace nostr
