// The `reactions` group: react to an event with an emoji (or a custom emoji
// image), take back one's own reaction, and list an event's reactions
// grouped by emoji.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"
#include "nostr/json_walk.h"

namespace korvel::cli::reactions {

struct AddOptions {
    std::string event;
    std::string emoji;
    std::optional<std::string> emoji_url;
};

struct RemoveOptions {
    std::string event;
    std::string emoji;
};

struct GetOptions {
    std::string event;
};

void register_reactions(Group& group);

std::expected<void, CliError> run_add(const AddOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_remove(const RemoveOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);

// The id of the first of the relay's reactions whose content is `emoji`
// byte for byte (Other errors as `reactions remove` reports them).
std::expected<std::string, CliError> find_own_reaction(std::string_view body,
                                                       std::string_view emoji,
                                                       std::string_view event);

// {"reactions":[{"count","emoji","pubkeys"}...]} for the relay's answer:
// grouped by content ("+" for a missing, empty or non-text one), sorted by
// emoji in byte order. An answer that is not a JSON array has no reactions.
void write_reactions_summary(std::string_view body, nostr::JsonWriter& out);

}  // namespace korvel::cli::reactions
