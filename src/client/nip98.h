// NIP-98 HTTP request authorization: a signed kind-27235 event, sent as
// "Authorization: Nostr <base64>".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/error.h"
#include "nostr/keys.h"

namespace korvel {

// Tags u, method, nonce (a fresh UUID v4) and, only with a body, payload (its
// SHA-256 in hex). Called once per attempt, so every attempt has its own nonce.
std::expected<std::string, CliError> sign_nip98(const nostr::Keys& keys, std::string_view method,
                                                std::string_view url,
                                                std::optional<std::string_view> body);

}  // namespace korvel
