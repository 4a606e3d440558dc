// NIP-19 entities and the forms users write keys and coordinates in; what
// decodes must encode back to the same entity.
#include "nostr/nip19.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

namespace {

// Compares decoded parts, not text, so an input spelled otherwise than the encoder would write it
// is still the same address.
bool same(const nostr::Naddr& a, const nostr::Naddr& b) {
    return a.identifier == b.identifier && a.author == b.author && a.kind == b.kind &&
           a.relays == b.relays;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)nostr::bech32_decode(text);
    (void)nostr::parse_public_key(text);
    (void)nostr::parse_coordinate(text);
    const auto entity = nostr::decode_nip19(text);
    if (!entity) return 0;
    // Only addresses and npubs make the round trip; another kind of entity is decoded and left at
    // that.
    if (const auto* address = std::get_if<nostr::Naddr>(&*entity)) {
        // Encoding an address can fail, so a decoded address that cannot be written again is
        // itself a finding.
        const auto encoded = nostr::encode_naddr(*address);
        if (!encoded) __builtin_trap();
        const auto again = nostr::decode_naddr(*encoded);
        if (!again || !same(*again, *address)) __builtin_trap();
    } else if (const auto* npub = std::get_if<nostr::Npub>(&*entity)) {
        const auto again = nostr::decode_npub(nostr::encode_npub(npub->key));
        if (!again || *again != npub->key) __builtin_trap();
    }
    return 0;
}
