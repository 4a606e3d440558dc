#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nostr {

// SHA-256 (FIPS 180-4), fed in pieces. Our own rather than libcrypto's: the
// first libcrypto digest of a run loads its configuration and provider tables,
// which cost a short command more than all its signing and hashing together.
class Sha256 {
  public:
    Sha256();
    void update(std::span<const std::uint8_t> data);
    // The digest of everything fed so far; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

  private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;  // bytes fed
};

}  // namespace nostr
