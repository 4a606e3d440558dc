// Reproducible bytes of any length for comparing our primitives with
// libcrypto's: a linear congruential sequence, one per seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

inline std::vector<std::uint8_t> byte_pattern(std::size_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> out(length);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : out) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

}  // namespace support
