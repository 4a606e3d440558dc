// What the command groups share: a builder's failure, the sign-submit-print
// path of a write, and reading a query answer as a list of events.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "client/error.h"
#include "sdk/checks.h"
#include "sdk/sdk_error.h"
#include "sdk/unsigned_event.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli {

// A builder's failure: "<builder> failed: <reason>".
CliError builder_failed(std::string_view builder, const sdk::SdkError& error);

// The built event, or builder_failed for its failure.
std::expected<sdk::UnsignedEvent, CliError> built(sdk::BuildResult result,
                                                  std::string_view builder);

// Signs the event (the client adds the auth tag) and submits it; the relay's
// answer body.
std::expected<std::string, CliError> sign_and_submit(const KorvelClient& client,
                                                     const sdk::UnsignedEvent& event);

// sign_and_submit, then one line: the normalised write answer.
std::expected<void, CliError> publish_and_print(const KorvelClient& client,
                                                const sdk::UnsignedEvent& event, Output& out);

// The elements of a query answer that is a JSON array; any other answer
// (not JSON, not an array) is no events.
std::vector<nlohmann::json> events_or_empty(std::string_view body);

}  // namespace korvel::cli
