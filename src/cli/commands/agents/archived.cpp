#include "cli/commands/agents/archived.h"

#include <functional>
#include <optional>

#include "client/client.h"
#include "client/held_answer.h"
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
    std::vector<std::string> archived;
    auto verified =
        verify_archived_text(nostr::to_json(event), relay_key,
                             [&archived](std::string_view key) { archived.emplace_back(key); });
    if (!verified) return std::unexpected(verified.error());
    return archived;
}

std::expected<void, CliError> read_archived_answer(
    std::string body, std::string_view relay_key,
    const std::function<void(std::string_view)>& archived) {
    // Only the first element counts: later ones are passed over unread.
    const std::size_t open = body.find('[');
    const std::size_t first =
        open == std::string::npos ? open : body.find_first_not_of(" \t\n\r", open + 1);
    std::optional<std::expected<void, CliError>> verified;
    HeldAnswer answer;
    auto read = answer.add_page(std::move(body), [&](const HeldElement& element, HeldEvent& event) {
        if (event.offset == first)
            verified = verify_archived_text(element.text, relay_key, archived);
        return false;
    });
    if (!read && read.error().over_budget) return std::unexpected(answer_error(read.error(), ""));
    if (!read) return fail("invalid query response: " + nostr::json_error_text(read.error().text));
    if (!read->is_array) return fail("invalid query response: expected an array of events");
    if (verified) return std::move(*verified);
    if (read->elements == 0) return {};
    return fail("archived-identities event is malformed: event must be a JSON object");
}

std::expected<std::vector<std::string>, CliError> archived_from_answer(std::string body,
                                                                       std::string_view relay_key) {
    std::vector<std::string> archived;
    auto read = read_archived_answer(std::move(body), relay_key, [&archived](std::string_view key) {
        archived.emplace_back(key);
    });
    if (!read) return std::unexpected(read.error());
    return archived;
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
    return read_archived_answer(std::move(*answer), *relay_key, archived);
}

}  // namespace

std::expected<std::vector<std::string>, CliError> fetch_archived_snapshot(KorvelClient& client) {
    std::vector<std::string> archived;
    auto read = read_archived_snapshot(
        client, [&archived](std::string_view key) { archived.emplace_back(key); });
    if (!read) return std::unexpected(read.error());
    return archived;
}

std::expected<std::string, CliError> archived_snapshot_line(KorvelClient& client) {
    // The keys are hex digits: written as they are, without a tree of them.
    std::string line = R"({"archived":[)";
    bool first = true;
    auto read = read_archived_snapshot(client, [&](std::string_view key) {
        line += first ? "\"" : ",\"";
        first = false;
        line += key;
        line += '"';
    });
    if (!read) return std::unexpected(read.error());
    return line += "]}";
}

}  // namespace korvel::cli::agents
