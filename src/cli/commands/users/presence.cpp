// `users presence` reads presence records; `users set-presence` announces
// the caller's presence over the relay's authenticated WebSocket.
#include <nlohmann/json.hpp>

#include "cli/commands/channels/channels.h"
#include "cli/commands/users/profiles.h"
#include "cli/commands/users/users.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "cli/record_rows.h"
#include "client/client.h"
#include "client/write_reply.h"
#include "nostr/json.h"
#include "sdk/profile.h"

namespace korvel::cli::users {

namespace {

using nlohmann::json;

// Offline leaves the switch and shares the final return, so a value outside the three enumerators
// also yields "offline" and the function never ends without a result.
const char* status_word(PresenceStatus status) {
    switch (status) {
        case PresenceStatus::Online:
            return "online";
        case PresenceStatus::Away:
            return "away";
        case PresenceStatus::Offline:
            break;
    }
    return "offline";
}

}  // namespace

std::expected<void, CliError> run_presence(const PresenceOptions& options, KorvelClient& client,
                                           const RunContext& ctx) {
    const auto keys = channels::parse_comma_list(options.pubkeys);
    // Every key is checked before the request is built, so one malformed key in the list refuses
    // the whole command and nothing is sent.
    for (const auto& key : keys) {
        if (auto valid = validate_hex64(key); !valid) return std::unexpected(valid.error());
    }
    // The limit follows the number of keys, leaving room for one record per key: two keys ask for
    // at most two records.
    json filter = {{"authors", keys},
                   {"kinds", json::array({sdk::kKindPresenceRecord})},
                   {"limit", keys.size()}};
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    // Every record is shown as the relay sent it: no filtering, no merging.
    write_record_rows(*answer, &write_presence_entry, ctx.out);
    return {};
}

// Works in three steps, build, sign and publish, each returning its own error and stopping the
// rest. Only a signed event reaches the relay, and nothing is printed unless publishing succeeds.
std::expected<void, CliError> run_set_presence(const SetPresenceOptions& options,
                                               KorvelClient& client, const RunContext& ctx) {
    auto event = sdk::build_presence_update(status_word(options.status));
    if (!event) return std::unexpected(sdk_error(event.error()));
    auto signed_event = client.sign_event(*event);
    if (!signed_event) return std::unexpected(signed_event.error());
    // The signed event is moved into the call, so it must not be used after this line.
    auto answer = client.publish_ephemeral_event(std::move(*signed_event));
    if (!answer) return std::unexpected(answer.error());
    // The relay's reply is normalized before printing, unlike the presence records above, which
    // are shown as received.
    ctx.out.line(normalize_write_response(*answer));
    return {};
}

}  // namespace korvel::cli::users
