// The `reactions` group: react to an event with an emoji (or a custom emoji
// image), take back one's own reaction, and list an event's reactions
// grouped by emoji.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/legacy_group.h"
#include "cli/output.h"
#include "client/error.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::reactions {

struct Add {
    std::string event;
    std::string emoji;
    std::optional<std::string> emoji_url;
};

struct Remove {
    std::string event;
    std::string emoji;
};

struct Get {
    std::string event;
};

using ReactionsCmd = std::variant<Add, Remove, Get>;

void register_reactions(Registrar<ReactionsCmd>& group);

std::expected<void, CliError> dispatch(const ReactionsCmd& command, KorvelClient& client,
                                       OutputFormat format, Output& out);

// The id of the first of the relay's reactions whose content is `emoji`
// byte for byte (Other errors as `reactions remove` reports them).
std::expected<std::string, CliError> find_own_reaction(std::string_view body,
                                                       std::string_view emoji,
                                                       std::string_view event);

// {"reactions":[{"count","emoji","pubkeys"}...]} for the relay's answer:
// grouped by content ("+" for a missing, empty or non-text one), sorted by
// emoji in byte order.
std::string reactions_summary(std::string_view body);

}  // namespace korvel::cli::reactions
