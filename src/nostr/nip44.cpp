/*
 * Turns a text into an authenticated base64 payload and back. encrypt validates and pads the text,
 * derives keys for this one message from the conversation key and a nonce, applies ChaCha20 and
 * then computes a MAC; decrypt checks size, encoding, version and MAC before it decrypts and
 * unpads. Both take the result of conversation_key as their input. Failures come back as Error
 * values, and derived key material is wiped after use.
 */
#include "nostr/nip44.h"

#include <vector>

#include "nostr/base64.h"
#include "nostr/chacha20.h"
#include "nostr/keys.h"
#include "nostr/random.h"
#include "nostr/utf8.h"

namespace nostr::nip44 {
namespace {

constexpr std::uint8_t version = 2;
constexpr std::uint64_t max_plaintext = 0xffffffff;
// The first length that no longer fits a two-byte prefix; pad and unpad must switch forms at the
// same value.
constexpr std::uint64_t extended_prefix_threshold = 65536;
// One version byte, a 32-byte nonce, a 2-byte prefix, the smallest padded text of 32 and a 32-byte
// MAC make 99 bytes, which base64 turns into 99 / 3 * 4 = 132 characters.
constexpr std::size_t min_payload_text = 132;
constexpr std::size_t min_payload_bytes = 99;
// version + nonce + the largest padded text with its 6-byte prefix + MAC, in
// base64; anything longer cannot be a payload and is refused before decoding.
constexpr std::uint64_t max_payload_text = (1 + 32 + (std::uint64_t{1} << 32) + 6 + 32 + 2) / 3 * 4;

// Compares two MACs in time that does not depend on where they differ.
bool same_mac(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    std::uint8_t difference = 0;
    // Differences are gathered without an early exit. b must be at least as long as a; decrypt
    // passes 32 bytes for both.
    for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
    return a.size() == b.size() && difference == 0;
}

Bytes32 mac_with_aad(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                     std::span<const std::uint8_t> ciphertext) {
    std::vector<std::uint8_t> message;
    message.reserve(nonce.size() + ciphertext.size());
    message.insert(message.end(), nonce.begin(), nonce.end());
    message.insert(message.end(), ciphertext.begin(), ciphertext.end());
    return hmac_sha256(key, message);
}

std::expected<std::vector<std::uint8_t>, Error> pad(std::string_view plaintext) {
    const std::uint64_t length = plaintext.size();
    if (length < 1 || length > max_plaintext)
        return std::unexpected(Error{"invalid plaintext length"});
    const std::uint64_t body = padded_length(length);
    const bool extended = length >= extended_prefix_threshold;
    std::vector<std::uint8_t> padded;
    padded.reserve((extended ? 6 : 2) + body);
    // Two zero bytes announce the four-byte length. They cannot be taken for a short length, as an
    // empty text was refused above: 65536 becomes 00 00 00 01 00 00, while 33 is just 00 21.
    if (extended) padded = {0, 0};
    for (int shift = extended ? 24 : 8; shift >= 0; shift -= 8)
        padded.push_back(static_cast<std::uint8_t>(length >> shift));
    padded.insert(padded.end(), plaintext.begin(), plaintext.end());
    // For 33 bytes the body is 64, so 31 zeros follow and the result is 66 bytes long.
    padded.resize(padded.size() + (body - length), 0);
    return padded;
}

std::expected<std::string, Error> unpad(std::span<const std::uint8_t> padded) {
    const Error invalid{"invalid padding"};
    if (padded.size() < 2) return std::unexpected(invalid);
    std::uint64_t length = std::uint64_t{padded[0]} << 8 | padded[1];
    std::size_t prefix = 2;
    if (length == 0) {
        if (padded.size() < 6) return std::unexpected(invalid);
        length = std::uint64_t{padded[2]} << 24 | std::uint64_t{padded[3]} << 16 |
                 std::uint64_t{padded[4]} << 8 | padded[5];
        // The long form is accepted only for lengths that need it, so each length has one valid
        // prefix.
        if (length < extended_prefix_threshold) return std::unexpected(invalid);
        prefix = 6;
    }
    // The first test keeps the copy below inside the buffer; the second demands the exact size pad
    // produces, so a stated length of 33 passes with 66 bytes and fails with 67.
    if (padded.size() - prefix < length || padded.size() != prefix + padded_length(length))
        return std::unexpected(invalid);
    return std::string(padded.begin() + static_cast<std::ptrdiff_t>(prefix),
                       padded.begin() + static_cast<std::ptrdiff_t>(prefix + length));
}

}  // namespace

MessageKeys::~MessageKeys() {
    wipe(chacha_key);
    wipe(chacha_nonce);
    wipe(hmac_key);
}

std::expected<MessageKeys, Error> message_keys(const Bytes32& conversation_key,
                                               const Bytes32& nonce) {
    auto material = hkdf_expand(conversation_key, nonce, 76);
    if (!material) return std::unexpected(material.error());
    MessageKeys keys;
    std::copy(material->begin(), material->begin() + 32, keys.chacha_key.begin());
    std::copy(material->begin() + 32, material->begin() + 44, keys.chacha_nonce.begin());
    // The three slices must add up to the 76 bytes asked for: this one takes bytes 44 to 75 and
    // fills hmac_key exactly.
    std::copy(material->begin() + 44, material->end(), keys.hmac_key.begin());
    wipe(*material);
    return keys;
}

std::uint64_t padded_length(std::uint64_t unpadded) {
    if (unpadded <= 32) return 32;
    int log2 = 0;
    // Starting from unpadded - 1 keeps an exact power of two in its own range: 256 gives
    // next_power 256, chunk 32 and stays 256. One byte more, 257, gives next_power 512, chunk 64
    // and 64 * (256 / 64 + 1) = 320. The longest plaintext pads to 2^32, which is why this is
    // computed in 64 bits.
    for (std::uint64_t v = unpadded - 1; v > 1; v >>= 1) ++log2;
    const std::uint64_t next_power = std::uint64_t{1} << (log2 + 1);
    const std::uint64_t chunk = next_power <= 256 ? 32 : next_power / 8;
    return chunk * ((unpadded - 1) / chunk + 1);
}

std::expected<Bytes32, Error> conversation_key(const Bytes32& secret_key,
                                               const Bytes32& public_key) {
    auto shared = ecdh_shared_x(secret_key, public_key);
    if (!shared) return std::unexpected(shared.error());
    static constexpr std::uint8_t salt[] = {'n', 'i', 'p', '4', '4', '-', 'v', '2'};
    const Bytes32 key = hkdf_extract(salt, *shared);
    wipe(*shared);
    return key;
}

std::expected<std::string, Error> encrypt(const Bytes32& conversation_key,
                                          std::string_view plaintext,
                                          const std::optional<Bytes32>& nonce) {
    if (!is_valid_utf8(plaintext)) return std::unexpected(Error{"plaintext is not valid UTF-8"});
    Bytes32 nonce_bytes{};
    if (nonce) {
        nonce_bytes = *nonce;
    } else {
        const auto fresh = random_bytes(32);
        std::copy(fresh.begin(), fresh.end(), nonce_bytes.begin());
    }
    auto padded = pad(plaintext);
    if (!padded) return std::unexpected(padded.error());
    // The keys depend on nothing but the conversation key and the nonce, so a repeated nonce would
    // repeat the keystream.
    const auto keys = message_keys(conversation_key, nonce_bytes);
    if (!keys) {
        // The buffer still holds the plaintext here; after the in-place encryption below it no
        // longer does.
        wipe(*padded);
        return std::unexpected(keys.error());
    }
    chacha20_xor(keys->chacha_key, keys->chacha_nonce, *padded);
    const Bytes32 mac = mac_with_aad(keys->hmac_key, nonce_bytes, *padded);

    std::vector<std::uint8_t> raw;
    raw.reserve(1 + 32 + padded->size() + 32);
    raw.push_back(version);
    raw.insert(raw.end(), nonce_bytes.begin(), nonce_bytes.end());
    raw.insert(raw.end(), padded->begin(), padded->end());
    raw.insert(raw.end(), mac.begin(), mac.end());
    return base64_encode(raw);
}

std::expected<std::string, Error> decrypt(const Bytes32& conversation_key,
                                          std::string_view payload) {
    // "#" marks a future non-base64 encoding: report the version, not bad base64.
    if (payload.empty() || payload.front() == '#')
        return std::unexpected(Error{"unknown encryption version"});
    if (payload.size() < min_payload_text || payload.size() > max_payload_text)
        return std::unexpected(Error{"invalid payload size"});
    auto data = base64_decode(payload);
    if (!data) return std::unexpected(Error{"invalid base64"});
    if (data->size() < min_payload_bytes) return std::unexpected(Error{"invalid data size"});
    if ((*data)[0] != version)
        return std::unexpected(Error{"unknown encryption version " + std::to_string((*data)[0])});

    Bytes32 nonce{};
    std::copy(data->begin() + 1, data->begin() + 33, nonce.begin());
    // What remains after the 33 leading bytes and the 32-byte MAC, at least 34 bytes given the
    // size check. It is a view into data, so decryption happens in place.
    const std::span<std::uint8_t> ciphertext(data->data() + 33, data->size() - 65);
    const std::span<const std::uint8_t> mac(data->data() + data->size() - 32, 32);

    const auto keys = message_keys(conversation_key, nonce);
    if (!keys) return std::unexpected(keys.error());
    const Bytes32 expected_mac = mac_with_aad(keys->hmac_key, nonce, ciphertext);
    // This must come before decryption, so that padding and UTF-8 errors are reported only for
    // authenticated payloads.
    if (!same_mac(expected_mac, mac)) return std::unexpected(Error{"invalid MAC"});

    chacha20_xor(keys->chacha_key, keys->chacha_nonce, ciphertext);
    auto plaintext = unpad(ciphertext);
    // unpad has copied the text out, so the decrypted buffer can go whether or not the padding was
    // valid.
    wipe(ciphertext);
    if (!plaintext) return std::unexpected(plaintext.error());
    if (!is_valid_utf8(*plaintext)) {
        wipe(*plaintext);
        return std::unexpected(Error{"decrypted text is not valid UTF-8"});
    }
    return plaintext;
}

}  // namespace nostr::nip44
