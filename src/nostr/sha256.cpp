/*
 * Computes SHA-256 over input that arrives in pieces. update feeds whole 64-byte blocks to a
 * compression function and keeps the remainder in buffer_; finish appends the padding through
 * update itself and writes the state out as the digest. The compression function is chosen once,
 * in the constructor, and both variants take the same state layout and give the same result. An
 * object serves one message: any number of update calls, then one finish.
 */
#include "nostr/sha256.h"

#include <algorithm>
#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace nostr {
namespace {

// Both engines read this table; compress_extensions loads four consecutive entries at a time, so
// order and contiguity matter.
constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The words A to H in the order in which the engines load them and finish writes them.
constexpr std::array<std::uint32_t, 8> initial_state = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Assembled byte by byte, so it works at any alignment and on hosts of either byte order.
std::uint32_t load_big_endian(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

// One block at a time in plain C++.
void compress_portable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
    for (; count > 0; --count, blocks += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = load_big_endian(blocks + 4 * i);
        // The 16 message words are stretched to 64, each from four earlier ones; unsigned
        // arithmetic wraps modulo 2^32, as the algorithm requires.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 =
                std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 =
                std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +
                                     ((e & f) ^ (~e & g)) + round_constants[i] + w[i];
            const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) +
                                     ((a & b) ^ (a & c) ^ (b & c));
            // Each variable takes its neighbour's old value, so the assignments must run from h up
            // to a. Only e and a receive newly computed values.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The state before the block is added back in, which chains each block to those before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__) || defined(__i386__)

bool detect_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    // compress_extensions needs all three features: SSSE3 for the byte shuffle and alignr, SSE4.1
    // for the blend, and SHA itself. These two bits are saved now because the next query
    // overwrites c.
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
}

// The SHA instructions keep the eight words in two registers, (A,B,E,F) and
// (C,D,G,H); each sha256rnds2 does two rounds and leaves the registers'
// roles swapped, so a pair of them is four rounds with the roles back.
// sha256msg1 and sha256msg2 extend the message four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_extensions(std::uint32_t* state,
                                                                     const std::uint8_t* blocks,
                                                                     std::size_t count) {
    // Big-endian words within each 16 bytes.
    const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // Register names list the words from the highest lane to the lowest. The loads put A and E in
    // the lowest lanes, and the shuffles below regroup the words into the order the SHA
    // instructions expect.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        // w[g % 4] holds message words 4g to 4g+3 of the 64.
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // From g = 4 on, this slot still holds the group from four steps back, words t-16,
            // which is just what the recurrence needs before it is overwritten.
            __m128i& words = w[g % 4];
            if (g < 4) {
                words = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), byte_order);
            } else {
                // w[t] = s1(w[t-2]) + w[t-7] + s0(w[t-15]) + w[t-16]
                const __m128i& back1 = w[(g + 3) % 4];
                const __m128i& back2 = w[(g + 2) % 4];
                // sha256msg1 yields w[t-16] + s0(w[t-15]); the alignr picks the four words t-7
                // that straddle the two previous groups.
                const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(words, w[(g + 1) % 4]),
                                                  _mm_alignr_epi8(back1, back2, 4));
                // Adds s1(w[t-2]). For the upper two lanes those are words this same instruction
                // has just produced.
                words = _mm_sha256msg2_epu32(sum, back1);
            }
            __m128i k = _mm_add_epi32(
                words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&round_constants[4 * g])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            // sha256rnds2 reads only the low two lanes of k, so the sums for the second pair of
            // rounds are moved down.
            k = _mm_shuffle_epi32(k, 0x0e);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }

    // Undoes the regrouping done on entry, so that state is again A to H in memory. Between blocks
    // the words stay in the registers.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    dcba = _mm_blend_epi16(feba, dchg, 0xf0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

#else

bool detect_sha_extensions() {
    return false;
}

// Keeps the name defined for the constructor on other processors; asking for CpuExtensions there
// still gives a correct digest.
void compress_extensions(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
    compress_portable(state, blocks, count);
}

#endif

}  // namespace

bool cpu_has_sha_extensions() {
    // A static local is initialised once, even when several threads arrive together.
    static const bool present = detect_sha_extensions();
    return present;
}

Sha256::Sha256()
    : Sha256(cpu_has_sha_extensions() ? Sha256Engine::CpuExtensions : Sha256Engine::Portable) {}

Sha256::Sha256(Sha256Engine engine)
    : compress_(engine == Sha256Engine::CpuExtensions ? compress_extensions : compress_portable),
      state_(initial_state) {}

void Sha256::update(std::span<const std::uint8_t> data) {
    total_ += data.size();
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    // Tops up a partial block first. With 10 bytes buffered and 70 arriving, 54 complete the
    // block, it is compressed, and the other 16 end up in the buffer.
    if (buffered_ > 0) {
        const std::size_t take = std::min(left, buffer_.size() - buffered_);
        std::copy_n(p, take, buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
        buffered_ += take;
        p += take;
        left -= take;
        if (buffered_ < buffer_.size()) return;
        compress_(state_.data(), buffer_.data(), 1);
        buffered_ = 0;
    }
    // Whole blocks are compressed straight from the caller's memory without passing through
    // buffer_.
    const std::size_t blocks = left / 64;
    if (blocks > 0) compress_(state_.data(), p, blocks);
    p += blocks * 64;
    left -= blocks * 64;
    std::copy_n(p, left, buffer_.begin());
    // Always below 64 here, an invariant that finish relies on.
    buffered_ = left;
}

std::array<std::uint8_t, 32> Sha256::finish() {
    // Padding: one 1 bit, zeros up to 56 bytes into a block, the bit length.
    const std::uint64_t bits = total_ * 8;
    std::uint8_t tail[72] = {0x80};
    // Counts the bytes before the length field, the 0x80 included. With 55 bytes buffered it is 1
    // and the padding ends in this block; with 56 it is 64, spilling into a further block and
    // using all 72 bytes of tail.
    const std::size_t zeros = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i)
        tail[zeros + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    // This also adds to total_, so bits had to be taken beforehand. It ends on a block boundary,
    // leaving nothing buffered and the state final.
    update({tail, zeros + 8});
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            out[static_cast<std::size_t>(4 * i + j)] =
                static_cast<std::uint8_t>(state_[static_cast<std::size_t>(i)] >> (24 - 8 * j));
    return out;
}

}  // namespace nostr
