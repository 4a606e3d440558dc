/*
 * Builds the Authorization header value for an HTTP request by signing an event whose tags
 * describe that request and encoding its JSON as base64.
 */
#include "client/nip98.h"

#include "nostr/base64.h"
#include "nostr/event.h"
#include "nostr/hash.h"
#include "nostr/hex.h"
#include "nostr/random.h"
#include "sdk/kinds.h"

namespace korvel {

namespace {}

std::expected<std::string, CliError> sign_nip98(const nostr::Keys& keys, std::string_view method,
                                                std::string_view url,
                                                std::optional<std::string_view> body) {
    nostr::Tags tags = {
        {"u", std::string(url)},
        {"method", std::string(method)},
        {"nonce", nostr::uuid_v4()},
    };
    // The test is for presence, not length: a body that is given but empty still gets a payload
    // tag.
    if (body) tags.push_back({"payload", nostr::to_hex(nostr::sha256(*body))});
    auto event =
        nostr::sign_event(keys, nostr::unix_now(), sdk::kKindHttpAuth, std::move(tags), "");
    if (!event)
        return std::unexpected(CliError::other("NIP-98 signing failed: " + event.error().message));
    return "Nostr " + nostr::base64_encode(nostr::to_json(*event));
}

}  // namespace korvel
