#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nostr {

// Cryptographically strong random bytes (the operating system's source).
std::vector<std::uint8_t> random_bytes(std::size_t count);
// A fresh UUID version 4, hyphenated lower case.
std::string uuid_v4();

}  // namespace nostr
