#pragma once

#include <string>

namespace nostr {

// Every failure of the Nostr layer: bad hex, bad bech32, wrong key length,
// invalid UTF-8, a NIP-44 payload that does not authenticate, ...
struct Error {
    std::string message;
};

}  // namespace nostr
