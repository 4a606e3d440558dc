#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/error.h"
#include "nostr/hash.h"

namespace nostr {

std::string to_hex(std::span<const std::uint8_t> bytes);  // lower case
bool is_hex(std::string_view text);                       // either case, any even or odd length
// Exactly `length` lower-case hex digits, the form events carry.
bool is_lower_hex(std::string_view text, std::size_t length);
// Exactly 64 hex digits of either case: a key or an event id.
bool is_hex64(std::string_view text);
// Either case; the length must be even.
// The error texts are "Odd number of digits" and "Invalid character 'g' at
// position 5" (the position in bytes from 0).
std::expected<std::vector<std::uint8_t>, Error> from_hex(std::string_view text);
// Exactly byte_count bytes; any other even length is "Invalid string length".
std::expected<std::vector<std::uint8_t>, Error> from_hex_exact(std::string_view text,
                                                               std::size_t byte_count);
// Exactly 64 hex digits of either case.
std::expected<Bytes32, Error> from_hex32(std::string_view text);

}  // namespace nostr
