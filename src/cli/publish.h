// The one write path of the command groups: a builder's failure as the
// user sees it, and the sign-submit-print of a built event.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/output.h"
#include "client/error.h"
#include "sdk/checks.h"
#include "sdk/sdk_error.h"
#include "sdk/unsigned_event.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli {

// The one mapping of a builder's error: invalid input becomes User with its
// bare text, every other error Other with its display text.
CliError sdk_error(const sdk::SdkError& error);

// The form where a verb names the builder: Other "<builder> failed: <text>".
CliError builder_failed(std::string_view builder, const sdk::SdkError& error);
// The form where a verb names what the user asked for: User "invalid <what>:
// <text>" (the moderation events).
CliError builder_refused(std::string_view what, const sdk::SdkError& error);

// The built event, or builder_failed naming the builder.
std::expected<sdk::UnsignedEvent, CliError> built(sdk::BuildResult result,
                                                  std::string_view builder);

// Signs the event (the client adds the auth tag) and submits it; the relay's
// answer body. A moved-in event's tag text is signed and sent without a
// copy.
std::expected<std::string, CliError> sign_and_submit(const KorvelClient& client,
                                                     sdk::UnsignedEvent event);

// sign_and_submit, then one line: the normalised write answer.
std::expected<void, CliError> publish_and_print(const KorvelClient& client,
                                                sdk::UnsignedEvent event, Output& out);

// built, then publish_and_print.
std::expected<void, CliError> publish_built(const KorvelClient& client, sdk::BuildResult result,
                                            std::string_view builder, Output& out);

// sign_and_submit, then one line: the answer with `key` set to `value` when
// it was accepted (create commands adding the id they chose), {} for an
// answer that is not JSON.
std::expected<void, CliError> publish_with_key(const KorvelClient& client,
                                               const sdk::UnsignedEvent& event,
                                               std::string_view key, std::string_view value,
                                               Output& out);

// sign_and_submit, then parse_write_response (client/write_reply.h): the
// normalised answer printed when accepted; "duplicate" is Conflict with
// `conflict_text`, a refusal or a body that is not JSON is Other.
std::expected<void, CliError> publish_or_conflict(const KorvelClient& client,
                                                  const sdk::UnsignedEvent& event,
                                                  std::string_view conflict_text, Output& out);

}  // namespace korvel::cli
