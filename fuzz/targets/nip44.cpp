// NIP-44 v2 decryption under a fixed conversation key. The first byte picks
// the form of the rest: even, a payload as a peer sends it (refused at the
// MAC unless the fuzzer forges one); odd, a nonce and a padded text that the
// harness seals with a valid MAC, so the length prefix and padding are read.
// A text that decrypts must encrypt and decrypt back to itself.
#include "nostr/nip44.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/base64.h"
#include "nostr/chacha20.h"

namespace {

// The conversation key of the first of the published test vectors.
constexpr nostr::Bytes32 kConversationKey = {
    0xc4, 0x1c, 0x77, 0x53, 0x56, 0xfd, 0x92, 0xea, 0xdc, 0x63, 0xff, 0x5a, 0x0d, 0xc1, 0xda, 0x21,
    0x1b, 0x26, 0x8c, 0xbe, 0xa2, 0x23, 0x16, 0x76, 0x70, 0x95, 0xb2, 0x87, 0x1e, 0xa1, 0x41, 0x2d};

std::string sealed(std::span<const std::uint8_t> input) {
    nostr::Bytes32 nonce{};
    const std::size_t taken = std::min(input.size(), nonce.size());
    std::copy_n(input.begin(), taken, nonce.begin());
    std::vector<std::uint8_t> text(input.begin() + static_cast<std::ptrdiff_t>(taken), input.end());
    const auto keys = nostr::nip44::message_keys(kConversationKey, nonce);
    if (!keys) __builtin_trap();
    nostr::chacha20_xor(keys->chacha_key, keys->chacha_nonce, text);
    std::vector<std::uint8_t> raw{2};
    raw.insert(raw.end(), nonce.begin(), nonce.end());
    raw.insert(raw.end(), text.begin(), text.end());
    std::vector<std::uint8_t> authenticated(nonce.begin(), nonce.end());
    authenticated.insert(authenticated.end(), text.begin(), text.end());
    const nostr::Bytes32 mac = nostr::hmac_sha256(keys->hmac_key, authenticated);
    raw.insert(raw.end(), mac.begin(), mac.end());
    return nostr::base64_encode(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string payload =
        data[0] % 2 == 0 ? std::string(reinterpret_cast<const char*>(rest.data()), rest.size())
                         : sealed(rest);
    const auto plaintext = nostr::nip44::decrypt(kConversationKey, payload);
    if (!plaintext) return 0;
    const auto again = nostr::nip44::encrypt(kConversationKey, *plaintext);
    if (!again) __builtin_trap();
    const auto back = nostr::nip44::decrypt(kConversationKey, *again);
    if (!back || *back != *plaintext) __builtin_trap();
    return 0;
}
