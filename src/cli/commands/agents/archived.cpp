/*
 * Turns the relay's own key into a checked list of archived identities. The information document
 * yields the key, the key fills a one-event query, and the first event of the answer goes to
 * verify_archived_event with that same key, so the document has to be read before the query.
 * fetch_archived_snapshot and print_archived_snapshot share this path and differ in the callback:
 * one collects keys in a vector, the other writes them out as they come.
 */
#include "cli/commands/agents/archived.h"

#include <functional>
#include <optional>

#include "client/answer.h"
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

}  // namespace

std::expected<std::string, CliError> normalize_relay_self_hex(std::string_view self) {
    if (!nostr::is_hex64(self)) {
        return fail("relay 'self' field is not a valid 64-hex pubkey: " + std::string(self));
    }
    // NIP-01 writes keys in lower case and verify_archived_event compares the author byte by byte,
    // so a `self` given in capitals would otherwise match no event.
    return sdk::lower_ascii(self);
}

std::expected<std::string, CliError> relay_key_from_info(std::string_view body) {
    auto document = nostr::check_json(body);
    if (!document) return fail("relay info document is not valid JSON: " + document.error());
    const nostr::JsonValue self = document->member("self");
    // A `self` of another type, such as null or a number, gets the same message as an absent one.
    if (!self.is_string()) return fail("relay info document missing 'self' field");
    std::string scratch;
    return normalize_relay_self_hex(self.string(scratch));
}

nlohmann::json archived_snapshot_filter(std::string_view relay_key) {
    json filter = json::object();
    filter["authors"] = json::array({std::string(relay_key)});
    filter["kinds"] = json::array({kArchivedIdentitiesKind});
    filter["limit"] = 1;
    return filter;
}

std::expected<void, CliError> read_archived_answer(
    std::string_view body, std::string_view relay_key,
    const std::function<void(std::string_view)>& archived) {
    auto answer = nostr::check_json(body);
    if (!answer) return fail("invalid query response: " + answer.error());
    if (!answer->is_array()) return fail("invalid query response: expected an array of events");
    // Only the first event counts: later ones are passed over unread.
    const nostr::JsonValue event = first_event(*answer);
    // An empty array is a success: `archived` is never called, and callers end up with an empty
    // list, not an error.
    if (!event.present()) return {};
    return verify_archived_event(event, relay_key, archived);
}

namespace {

std::expected<void, CliError> read_archived_snapshot(
    KorvelClient& client, const std::function<void(std::string_view)>& archived) {
    auto info = client.get_public("/");
    if (!info) return fail("failed to fetch relay info document: " + info.error().text());
    auto relay_key = relay_key_from_info(*info);
    if (!relay_key) return std::unexpected(relay_key.error());
    auto answer = client.query_multi({archived_snapshot_filter(*relay_key)});
    if (!answer) return fail("failed to query archived-identities list: " + answer.error().text());
    return read_archived_answer(*answer, *relay_key, archived);
}

}  // namespace

std::expected<std::vector<std::string>, CliError> fetch_archived_snapshot(KorvelClient& client) {
    std::vector<std::string> archived;
    auto read = read_archived_snapshot(
        client, [&archived](std::string_view key) { archived.emplace_back(key); });
    if (!read) return std::unexpected(read.error());
    return archived;
}

std::expected<void, CliError> print_archived_snapshot(KorvelClient& client, Output& out) {
    // The keys are hex digits: written as they are.
    bool first = true;
    // The first key also writes the opening, later ones a comma. For keys a and b the calls write
    // {"archived":["a" and then ,"b" and the last write adds ]}. When `first` is still true
    // afterwards no key came, so the whole empty object is written at once.
    auto read = read_archived_snapshot(client, [&](std::string_view key) {
        out.write(first ? "{\"archived\":[\"" : ",\"");
        first = false;
        out.write(key);
        out.write("\"");
    });
    if (!read) return std::unexpected(read.error());
    out.write(first ? "{\"archived\":[]}\n" : "]}\n");
    return {};
}

}  // namespace korvel::cli::agents
