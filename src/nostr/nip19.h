#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nostr/error.h"
#include "nostr/hash.h"

namespace nostr {

// An addressable event's coordinate (NIP-19 "naddr", TLV 0/1/2/3).
struct Naddr {
    std::string identifier;  // the "d" tag
    Bytes32 author{};
    std::uint32_t kind = 0;
    std::vector<std::string> relays;
};

struct Npub {
    Bytes32 key;
};
struct Nsec {
    Bytes32 key;
};
struct Note {
    Bytes32 id;
};
using Nip19 = std::variant<Npub, Nsec, Note, Naddr>;

std::string encode_npub(const Bytes32& public_key);
std::string encode_nsec(const Bytes32& secret_key);
std::string encode_note(const Bytes32& event_id);
// TLV records 0, 1 (one per relay), 2, 3 in this order; refuses an
// identifier or relay longer than 255 bytes (a TLV length is one byte).
std::expected<std::string, Error> encode_naddr(const Naddr& address);

// Decodes any of the four (bech32, not bech32m); the error names what is wrong
// (checksum, hrp, length, TLV).
// An naddr must hold TLV 0, 2 and 3; unknown TLV types are skipped.
std::expected<Nip19, Error> decode_nip19(std::string_view text);
// decode_nip19 restricted to one kind of entity.
std::expected<Bytes32, Error> decode_npub(std::string_view text);
std::expected<Naddr, Error> decode_naddr(std::string_view text);

// A public key as users write it: 64 hex digits (either case), an npub, or an
// npub behind "nostr:". Checks the form only, not that the key is on the curve.
std::expected<Bytes32, Error> parse_public_key(std::string_view text);
// An addressable event's coordinate as users write it, tried in this order:
// "<kind>:<pubkey>:<identifier>" (kind a decimal up to 65535, pubkey 64 hex
// digits of either case, the identifier ending at a further colon), an naddr,
// or an naddr behind "nostr:". Relay hints are dropped.
std::expected<Naddr, Error> parse_coordinate(std::string_view text);

// Generic bech32 with the 5-bit conversion, for callers that need another hrp.
std::string bech32_encode(std::string_view hrp, const std::vector<std::uint8_t>& data);
struct Bech32Data {
    std::string hrp;
    std::vector<std::uint8_t> data;  // 8-bit bytes
};
std::expected<Bech32Data, Error> bech32_decode(std::string_view text);

}  // namespace nostr
