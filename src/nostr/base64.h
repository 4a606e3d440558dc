/*
 * Declares base64 between bytes and text: encoding comes in a standard and a URL form and has no
 * error result, while decoding reports malformed text as an Error.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/error.h"

namespace nostr {

std::string base64_encode(std::span<const std::uint8_t> bytes);  // "+/", "=" padding
std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::span<const std::uint8_t> bytes);  // "-_", no padding
std::string base64url_encode(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, Error> base64_decode(
    std::string_view text);  // strict, padded

}  // namespace nostr
