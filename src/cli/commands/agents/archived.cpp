#include "cli/commands/agents/archived.h"

#include <algorithm>

#include "client/client.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/keys.h"
#include "sdk/checks.h"

namespace korvel::cli::agents {

namespace {

using nlohmann::json;

std::unexpected<CliError> fail(std::string message) {
    return std::unexpected(CliError::other(std::move(message)));
}

std::unexpected<CliError> crypto_failure(std::string_view reason) {
    return fail("archived-identities event failed cryptographic verification: " +
                std::string(reason));
}

template <std::size_t N>
bool to_bytes(std::string_view hex, std::array<std::uint8_t, N>& out) {
    if (hex.size() != 2 * N) return false;
    auto bytes = nostr::from_hex(hex);
    if (!bytes || bytes->size() != N) return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

}  // namespace

std::expected<std::string, CliError> normalize_relay_self_hex(std::string_view self) {
    if (!nostr::is_hex64(self)) {
        return fail("relay 'self' field is not a valid 64-hex pubkey: " + std::string(self));
    }
    return sdk::lower_ascii(self);
}

std::expected<std::string, CliError> relay_key_from_info(std::string_view body) {
    auto parsed = nostr::parse_json(body);
    if (!parsed)
        return fail("relay info document is not valid JSON: " +
                    nostr::json_error_text(parsed.error()));
    const json& document = *parsed;
    if (!document.is_object()) return fail("relay info document missing 'self' field");
    const auto self = document.find("self");
    if (self == document.end() || !self->is_string()) {
        return fail("relay info document missing 'self' field");
    }
    return normalize_relay_self_hex(self->get_ref<const std::string&>());
}

nlohmann::json archived_snapshot_filter(std::string_view relay_key) {
    json filter = json::object();
    filter["authors"] = json::array({std::string(relay_key)});
    filter["kinds"] = json::array({kArchivedIdentitiesKind});
    filter["limit"] = 1;
    return filter;
}

std::expected<std::vector<std::string>, CliError> verify_archived_event(
    const nostr::Event& event, std::string_view relay_key) {
    if (event.kind != kArchivedIdentitiesKind) {
        return fail("archived-identities event has wrong kind: " + std::to_string(event.kind));
    }
    const std::string author = sdk::lower_ascii(event.pubkey);
    if (author != relay_key) {
        return fail("archived-identities event author " + author + " does not match relay self " +
                    std::string(relay_key));
    }
    std::size_t protection_tags = 0;
    for (const auto& tag : event.tags) {
        if (tag.empty() || tag[0] != "-") continue;
        if (tag.size() != 1) {
            return fail(
                "archived-identities event has a malformed NIP-70 '-' tag (expected arity 1)");
        }
        ++protection_tags;
    }
    if (protection_tags != 1) {
        return fail("archived-identities event must have exactly one NIP-70 '-' tag, found " +
                    std::to_string(protection_tags));
    }

    const auto id =
        nostr::event_id(event.pubkey, event.created_at, event.kind, event.tags, event.content);
    if (!id || nostr::to_hex(*id) != sdk::lower_ascii(event.id))
        return crypto_failure("Invalid event ID");

    nostr::Bytes32 key{};
    nostr::Signature signature{};
    if (!to_bytes(event.pubkey, key) || !to_bytes(event.sig, signature) ||
        !nostr::verify_signature(key, *id, signature)) {
        return crypto_failure("Invalid signature");
    }

    std::vector<std::string> archived;
    for (const auto& tag : event.tags) {
        if (tag.size() >= 2 && tag[0] == "p" && nostr::is_hex64(tag[1])) archived.push_back(tag[1]);
    }
    return archived;
}

std::expected<std::vector<std::string>, CliError> archived_from_answer(std::string_view body,
                                                                       std::string_view relay_key) {
    auto answer = read_answer(body);
    if (!answer && answer.error().over_budget) return std::unexpected(answer_error(answer.error(), ""));
    if (!answer) return fail("invalid query response: " + nostr::json_error_text(answer.error().text));
    if (!answer->is_array) return fail("invalid query response: expected an array of events");
    const auto& events = answer->events;
    if (events.empty()) return std::vector<std::string>();
    auto event = nostr::from_json(events[0]);
    if (!event) return fail("archived-identities event is malformed: " + event.error().message);
    return verify_archived_event(*event, relay_key);
}

std::expected<std::vector<std::string>, CliError> fetch_archived_snapshot(KorvelClient& client) {
    auto info = client.get_public("/");
    if (!info) return fail("failed to fetch relay info document: " + info.error().text());
    auto relay_key = relay_key_from_info(*info);
    if (!relay_key) return std::unexpected(relay_key.error());
    auto answer = client.query_multi({archived_snapshot_filter(*relay_key)});
    if (!answer) return fail("failed to query archived-identities list: " + answer.error().text());
    return archived_from_answer(*answer, *relay_key);
}

}  // namespace korvel::cli::agents
