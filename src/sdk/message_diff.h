// The diff message: a code diff posted to a channel with its repository metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/checks.h"
#include "sdk/message.h"
#include "sdk/uuid.h"

namespace korvel::sdk {

struct DiffMeta {
    std::string repo_url;                      // "repo"; must start with http:// or https://
    std::string commit_sha;                    // "commit"; at least 7 hex digits, case kept
    std::optional<std::string> file;           // "file"
    std::optional<std::string> parent_commit;  // "parent-commit"
    std::optional<std::pair<std::string, std::string>> branch;  // "branch", source, target
    std::optional<std::uint32_t> pr_number;                     // "pr", not 0
    std::optional<std::string> language;                        // "l"
    std::optional<std::string> description;                     // "description"
    bool truncated = false;                                     // ["truncated", "true"]
    std::optional<std::string> alt;                             // "alt"
};

// Kind 40008. Checks: diff at most 61,440 bytes (ContentTooLarge), then the
// metadata (InvalidDiffMeta). Tags: h, repo, commit, file, parent-commit,
// branch, pr, l, description, truncated, alt, then the thread tags.
BuildResult build_diff_message(const Uuid& channel, std::string_view diff, const DiffMeta& meta,
                               const std::optional<Thread>& thread);

// Cuts a diff longer than `max_bytes` at a hunk or line boundary and marks
// the cut; the flag says whether it was cut.
std::pair<std::string, bool> truncate_diff(std::string_view text, std::size_t max_bytes);

// The language of a file from the text after its last ".", e.g. "rust".
std::optional<std::string> infer_language(std::string_view path);

}  // namespace korvel::sdk
