#pragma once

#include <cstddef>
#include <string_view>

namespace nostr {

bool is_valid_utf8(std::string_view text);
// Number of Unicode scalar values; only meaningful for valid UTF-8.
std::size_t utf8_length(std::string_view text);

}  // namespace nostr
