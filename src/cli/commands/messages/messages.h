// The `messages` group: sending chat messages, forum posts and comments,
// diffs, edits, deletions and votes, and reading timelines, threads and
// search results.
//
// One options struct per verb, each field named after its option
// (`--reply-to` fills `reply_to`), and one run function per verb: send
// (send.cpp), send-diff, edit, delete, vote (edit.cpp), get, thread, search
// (read.cpp), with their pure halves in write.h, read.h, lookup.h and
// mentions.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/registry.h"
#include "cli/output.h"
#include "client/error.h"
#include "sdk/uuid.h"

namespace korvel::cli::messages {

struct SendOptions {
    std::string channel;
    std::string content;                // "-" reads standard input
    std::optional<std::uint16_t> kind;  // absent means a chat message
    std::optional<std::string> reply_to;
    bool broadcast = false;
    std::vector<std::string> files;
    std::vector<std::string> mentions;
};

struct SendDiffOptions {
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

struct EditOptions {
    std::string event;
    std::string content;
};

struct DeleteOptions {
    std::string event;
    std::optional<sdk::Uuid> action_id;
    std::optional<std::string> reason_code;
    std::optional<std::string> public_reason;
};

struct GetOptions {
    std::string channel;
    std::optional<std::uint32_t> limit;
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> since;
    std::optional<std::string> kinds;
};

struct ThreadOptions {
    std::string channel;
    std::string event;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> depth_limit;
};

struct SearchOptions {
    std::optional<std::string> query;
    std::optional<std::string> author;
    std::optional<std::int64_t> since;
    std::optional<std::uint32_t> limit;
};

struct VoteOptions {
    std::string event;
    std::string direction;
};

// Declares the eight verbs with their options, help lines and examples.
void register_messages(Group& group);

// The output format shapes the reading verbs only.
std::expected<void, CliError> run_send(const SendOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_send_diff(const SendDiffOptions& options, KorvelClient& client,
                                            const RunContext& ctx);
std::expected<void, CliError> run_edit(const EditOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_delete(const DeleteOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_vote(const VoteOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_thread(const ThreadOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_search(const SearchOptions& options, KorvelClient& client,
                                         const RunContext& ctx);

}  // namespace korvel::cli::messages
