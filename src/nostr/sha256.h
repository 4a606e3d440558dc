#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nostr {

// How the 64-byte blocks are compressed: plain C++, or the x86 SHA
// instructions, several times faster where the processor has them.
enum class Sha256Engine { Portable, CpuExtensions };

// Whether this processor runs the CpuExtensions engine (asked once a run).
bool cpu_has_sha_extensions();

// SHA-256 (FIPS 180-4), fed in pieces. Our own rather than libcrypto's: the
// first libcrypto digest of a run loads its configuration and provider tables,
// which cost a short command more than all its signing and hashing together.
class Sha256 {
  public:
    // The fastest engine this processor runs.
    Sha256();
    // That engine; CpuExtensions only where cpu_has_sha_extensions() (the
    // tests hold the engines against each other).
    explicit Sha256(Sha256Engine engine);
    void update(std::span<const std::uint8_t> data);
    // The digest of everything fed so far; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

  private:
    using Compress = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

    Compress compress_;
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;  // bytes fed
};

}  // namespace nostr
