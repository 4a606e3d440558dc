// The `canvas` group: read and replace a channel's shared canvas document
// (kind 40100, tagged with the channel).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::canvas {

struct Get {
    std::string channel;
};

struct Set {
    std::string channel;
    std::string content;  // "-" reads standard input
};

using CanvasCmd = std::variant<Get, Set>;

void register_canvas(Registrar<CanvasCmd>& group);

std::expected<void, CliError> dispatch_canvas(const CanvasCmd& command, KorvelClient& client,
                                              OutputFormat format, Output& out);

// What `canvas get` prints for the relay's answer, without the line feed:
// the first event's content as raw text, or "null".
std::string canvas_text(std::string_view body);

}  // namespace korvel::cli::canvas
