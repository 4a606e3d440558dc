// The `canvas` group: read and replace a channel's shared canvas document
// (a canvas event tagged with the channel). The model of a group written the
// one way (see the contract at the head of cli/registry.h).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/registry.h"
#include "client/error.h"

namespace korvel::cli::canvas {

struct GetOptions {
    std::string channel;
};

struct SetOptions {
    std::string channel;
    std::string content;  // "-" reads standard input
};

void register_canvas(Group& group);

// Prints the canvas text, or null when the channel has none.
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
// Publishes the new canvas and prints the relay's write answer.
std::expected<void, CliError> run_set(const SetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);

// What `canvas get` prints for the relay's answer, without the line feed:
// the first event's content as raw text, or "null" (an answer that is not a
// JSON array has no event, and neither has an element that is no object).
std::string canvas_text(std::string_view body);

}  // namespace korvel::cli::canvas
