// What the git command groups (patches, pr, issues) share: the origin tag
// stamped on every git event they publish, and the small readers of their
// status words, committer values and optional bodies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/parser.h"
#include "client/error.h"
#include "sdk/git.h"
#include "sdk/unsigned_event.h"

namespace korvel::cli {

inline constexpr std::string_view kGitOriginChannelVar = "KORVEL_GIT_ORIGIN_CHANNEL_ID";
inline constexpr std::string_view kGitOriginAgentVar = "KORVEL_GIT_ORIGIN_AGENT_NAME";

// Appends at most one origin tag, after the builder's tags: ["h", channel]
// from KORVEL_GIT_ORIGIN_CHANNEL_ID (trimmed, any UUID form, kept as typed),
// else ["korvel-origin-agent", name] from KORVEL_GIT_ORIGIN_AGENT_NAME
// (trimmed, 1-256 bytes, no C0 or C1 control). A value that is not UTF-8
// counts as unset. Other "invalid git origin channel ID" or "invalid
// private-conversation agent name"; neither variable set: unchanged.
std::expected<sdk::UnsignedEvent, CliError> with_git_provenance(sdk::UnsignedEvent event,
                                                                const EnvLookup& env);

// open 0, merged and resolved 1, closed 2, draft 3 (exact, case-sensitive);
// User "invalid status '{}' — expected one of: ..." otherwise.
std::expected<std::uint8_t, CliError> parse_status(std::string_view word);

// "name|email|timestamp|tz-offset-minutes", four parts taken verbatim (empty
// parts allowed); User "--committer must be ..." for any other count.
std::expected<sdk::GitCommitter, CliError> parse_committer(std::string_view value);

// The body of --body or --body-file ("-" reads `in` for either; a file is
// read as UTF-8 text), "" when neither is given; User "--body and
// --body-file are mutually exclusive" when both are, before reading. An
// input past the contents' 65,536-byte limit is refused once read, with the
// builders' size error.
std::expected<std::string, CliError> read_optional_body(const std::optional<std::string>& body,
                                                        const std::optional<std::string>& body_file,
                                                        std::FILE* in);

}  // namespace korvel::cli
