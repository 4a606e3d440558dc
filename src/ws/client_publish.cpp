// KorvelClient's WebSocket publish lives here, with the WebSocket client it
// drives, so that the HTTP client library does not depend on it.
#include <nlohmann/json.hpp>

#include "client/client.h"
#include "nostr/json.h"
#include "ws/publish.h"

namespace korvel {

std::expected<std::string, CliError> KorvelClient::publish_ephemeral_event(
    nostr::Event event) const {
    auto ok = ws::publish_event(ws::to_ws_url(base_url_), std::move(event), keys_, auth_tag_,
                                publish_limits_);
    if (!ok) return std::unexpected(CliError::other(ok.error().text()));
    if (!ok->accepted) return std::unexpected(CliError::relay(400, ok->message));
    nlohmann::ordered_json answer;
    answer["accepted"] = true;
    answer["event_id"] = ok->event_id;
    answer["message"] = ok->message;
    return nostr::json_compact(answer);
}

}  // namespace korvel
