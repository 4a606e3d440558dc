#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/error.h"

namespace nostr {

std::string to_hex(std::span<const std::uint8_t> bytes);  // lower case
bool is_hex(std::string_view text);                         // either case, any even or odd length
// Either case; the length must be even.
std::expected<std::vector<std::uint8_t>, Error> from_hex(std::string_view text);

}  // namespace nostr
