// What the patches, pr and issues groups do alike: their reads (one filter,
// the relay's answer printed as it came), their writes (the origin tag,
// signing, submission, the answer printed as it came or with an in-app
// link), and the status event all three publish with its recipients.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/registry.h"
#include "client/error.h"
#include "sdk/git.h"
#include "sdk/kinds.h"
#include "sdk/unsigned_event.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::git {

// Help texts the three groups share.
inline constexpr const char* kRepoOwnerHelp = "Repo owner pubkey (64-char hex)";
inline constexpr const char* kRepoIdHelp = "Repo identifier (d-tag)";
inline constexpr const char* kEucHelp = "Earliest-unique-commit of the repo";
inline constexpr const char* kRecipientsHelp =
    "Additional recipient pubkey(s) \u2014 can be specified multiple times";
inline constexpr const char* kLabelsHelp = "Label \u2014 can be specified multiple times";
inline constexpr const char* kListLimitHelp = "Maximum number of results";
inline constexpr const char* kMergeCommitHelp = "Merge commit id (status=merged only)";
inline constexpr const char* kStatusContentHelp =
    "Markdown context for the status change ('-' to read from stdin)";

// The optional repository pair of a status: each option needs the other.
template <class Options>
void declare_repo_pair(CommandBuilder<Options>& command, std::optional<std::string> Options::*owner,
                       std::optional<std::string> Options::*repo_id) {
    command.option("--repo-owner", owner)
        .needs("--repo-id")
        .help("Repo owner pubkey \u2014 requires --repo-id");
    command.option("--repo-id", repo_id)
        .needs("--repo-owner")
        .help("Repo identifier (d-tag) \u2014 requires --repo-owner");
}

// The options of a repository's list read.
struct ListQuery {
    std::string repo_owner;
    std::string repo_id;
    std::optional<std::string> author;
    std::optional<std::string> label;
    std::optional<std::uint32_t> limit;
};

// Owner as 64 hex digits, then the repository id rules.
std::expected<void, CliError> check_repo(std::string_view owner, std::string_view repo_id);

// {"ids":[id],"kinds":[kind]} with the id as typed, once it is 64 hex digits.
std::expected<nlohmann::json, CliError> event_filter(std::string_view id, sdk::EventKind kind);

// {"#a":["30617:owner:id"], "#t", "authors", "kinds":[kind], "limit"}, the
// texts as typed; the owner, the id and the author are checked first, in
// that order.
std::expected<nlohmann::json, CliError> repo_filter(sdk::EventKind kind, const ListQuery& query);

// event_filter, then print_query_answer (cli/event_output.h): one event of `kind` by its id.
std::expected<void, CliError> print_event(const KorvelClient& client, std::string_view id,
                                          sdk::EventKind kind, const RunContext& ctx);

// repo_filter, then print_query_answer (cli/event_output.h): a repository's events of `kind`.
std::expected<void, CliError> print_repo_events(const KorvelClient& client, sdk::EventKind kind,
                                                const ListQuery& query, const RunContext& ctx);

// Adds the origin tag, signs, submits and prints the relay's answer unchanged.
std::expected<void, CliError> publish_git_event(const KorvelClient& client,
                                                sdk::UnsignedEvent event, const RunContext& ctx);

// The in-app link of a new event from its id, the owner and the repository
// id (links.h: issue_link, pull_request_link).
using LinkOf = std::string (*)(std::string_view id, std::string_view owner, std::string_view d);

// As publish_git_event, but prints the answer with "link" added when it was
// accepted, the link made from the signed id, the owner text as typed and
// the repository id.
std::expected<void, CliError> publish_git_create(const KorvelClient& client,
                                                 sdk::UnsignedEvent event, LinkOf link,
                                                 std::string_view owner, std::string_view repo_id,
                                                 const RunContext& ctx);

// A status event's recipients: the owner first when given, then each `to`
// whose exact text is not in the list yet (letter case counts).
std::vector<std::string> status_recipients(const std::optional<std::string>& owner,
                                           const std::vector<std::string>& to);

// The parts every status event shares, as typed on the command line.
struct StatusTarget {
    std::string root;
    std::optional<std::string> repo_owner;
    std::optional<std::string> repo_id;
    std::optional<std::string> euc;
    std::vector<std::string> to;
};

// The repository pair (both or neither; owner, then id, checked) and the
// recipients (each `to` checked as 64 hex digits in turn) of a status.
std::expected<sdk::GitStatusMeta, CliError> status_meta(const StatusTarget& target);

// A status as read from the command line, before the builder.
struct StatusParts {
    std::uint8_t status = 0;
    std::string text;
    sdk::GitStatusMeta meta;
};

// The steps every status takes, in this order: the root as 64 hex digits,
// the status word, the text (read_optional_body of the two options; "" when
// neither is given), then status_meta.
std::expected<StatusParts, CliError> read_status(const StatusTarget& target, std::string_view word,
                                                 const std::optional<std::string>& body,
                                                 const std::optional<std::string>& body_file,
                                                 std::FILE* in);

// Builds the status event of kind 1630 plus the status, then publishes it
// as publish_git_event does.
std::expected<void, CliError> publish_status(const KorvelClient& client, const StatusParts& parts,
                                             const RunContext& ctx);

}  // namespace korvel::cli::git
