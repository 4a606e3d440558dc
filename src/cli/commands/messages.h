// The `messages` group: sending chat messages, forum posts and comments,
// diffs, edits, deletions and votes, and reading timelines, threads and
// search results.
//
// The command value is one struct per subcommand, gathered in MessagesCmd;
// each field is named after its option (`--reply-to` fills `reply_to`).
// dispatch() runs one of them against the run's relay client.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/legacy_group.h"
#include "cli/output.h"
#include "client/error.h"
#include "sdk/uuid.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::messages {

struct Send {
    std::string channel;
    std::string content;
    std::optional<std::uint16_t> kind;
    std::optional<std::string> reply_to;
    bool broadcast = false;
    std::vector<std::string> files;
    std::vector<std::string> mentions;
};

struct SendDiff {
    std::string channel;
    std::string diff;
    std::string repo;
    std::string commit;
    std::optional<std::string> file;
    std::optional<std::string> parent_commit;
    std::optional<std::string> source_branch;
    std::optional<std::string> target_branch;
    std::optional<std::uint32_t> pr;
    std::optional<std::string> lang;
    std::optional<std::string> description;
    std::optional<std::string> reply_to;
};

struct Edit {
    std::string event;
    std::string content;
};

struct Delete {
    std::string event;
    std::optional<sdk::Uuid> action_id;
    std::optional<std::string> reason_code;
    std::optional<std::string> public_reason;
};

struct Get {
    std::string channel;
    std::optional<std::uint32_t> limit;
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> since;
    std::optional<std::string> kinds;
};

struct Thread {
    std::string channel;
    std::string event;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> depth_limit;
};

struct Search {
    std::optional<std::string> query;
    std::optional<std::string> author;
    std::optional<std::int64_t> since;
    std::optional<std::uint32_t> limit;
};

struct Vote {
    std::string event;
    std::string direction;
};

using MessagesCmd = std::variant<Send, SendDiff, Edit, Delete, Get, Thread, Search, Vote>;

// Declares the eight subcommands with their options, help lines and examples.
void register_messages(Registrar<MessagesCmd>& group);

// Runs one subcommand. The output format shapes the reading commands only.
std::expected<void, CliError> dispatch(const MessagesCmd& command, KorvelClient& client,
                                       OutputFormat format, Output& out);

}  // namespace korvel::cli::messages
