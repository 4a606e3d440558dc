/*
 * Encrypts or decrypts a buffer in place by XORing it with a key stream made 64 bytes at a time.
 * Key, nonce and block counter sit in a state of sixteen words; a copy of it is mixed into each
 * block of stream, and then the counter moves on. The state, its copies and the last block of
 * stream are wiped after use.
 */
#include "nostr/chacha20.h"

#include <algorithm>
#include <array>
#include <bit>

#include "nostr/hash.h"

namespace nostr {
namespace {

using State = std::array<std::uint32_t, 16>;

// Built from single bytes, so neither the host's byte order nor the pointer's alignment matters:
// 01 02 03 04 gives 0x04030201.
std::uint32_t load_little_endian(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void quarter_round(State& x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = std::rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = std::rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = std::rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = std::rotl(x[b] ^ x[c], 7);
}

// One 64-byte block of key stream for the state's counter.
void block(const State& input, std::array<std::uint8_t, 64>& out) {
    State x = input;
    for (int round = 0; round < 10; ++round) {
        quarter_round(x, 0, 4, 8, 12);
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        // The calls above mix the columns of the 4 by 4 state, these its diagonals; ten such pairs
        // make the twenty rounds.
        quarter_round(x, 0, 5, 10, 15);
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    for (std::size_t i = 0; i < 16; ++i) {
        // The rounds alone can be run backwards; adding the input words keeps the stream from
        // giving the key away.
        const std::uint32_t word = x[i] + input[i];
        for (std::size_t j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(x.data()), sizeof x));
}

}  // namespace

void chacha20_xor(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                  std::span<std::uint8_t> data) {
    // "expand 32-byte k", the key, the block counter, the nonce.
    State state = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (std::size_t i = 0; i < 8; ++i) state[4 + i] = load_little_endian(key.data() + 4 * i);
    state[12] = 0;
    for (std::size_t i = 0; i < 3; ++i) state[13 + i] = load_little_endian(nonce.data() + 4 * i);
    std::array<std::uint8_t, 64> stream;
    for (std::size_t at = 0; at < data.size(); at += stream.size()) {
        block(state, stream);
        ++state[12];
        // The last block may be used in part: 100 bytes take 64, then 36.
        const std::size_t take = std::min(stream.size(), data.size() - at);
        for (std::size_t i = 0; i < take; ++i) data[at + i] ^= stream[i];
    }
    wipe(stream);
    wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(state.data()), sizeof state));
}

}  // namespace nostr
