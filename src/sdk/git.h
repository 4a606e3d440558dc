// Builders of the NIP-34 git events: repository announcements, patches, pull
// requests and their updates, issues and status events, with the checks
// only they use.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/event.h"
#include "sdk/kinds.h"
#include "sdk/sdk_error.h"
#include "sdk/unsigned_event.h"

namespace korvel::sdk {

// Status codes of build_git_status; the event kind is 1630 plus the code.
inline constexpr std::uint8_t kGitStatusOpen = 0;
inline constexpr std::uint8_t kGitStatusApplied = 1;  // merged or resolved
inline constexpr std::uint8_t kGitStatusClosed = 2;
inline constexpr std::uint8_t kGitStatusDraft = 3;

// 1 to 64 bytes of [a-zA-Z0-9._-], not starting with "." and without "..".
std::expected<void, SdkError> check_repo_id(std::string_view repo_id);
// Exactly 40 or 64 hex digits of either case; the value is kept as given.
std::expected<void, SdkError> check_commit_hex(std::string_view value, std::string_view name);

struct GitRepoCoord {
    std::string owner;    // 64 hex digits, either case
    std::string repo_id;  // the "d" value of the announcement

    // "30617:<owner in lower case>:<repo id>".
    std::expected<std::string, SdkError> to_a_tag_value() const;
};

struct GitCommitter {
    std::string name;
    std::string email;
    std::string timestamp;
    std::string offset_minutes;
};

struct GitPatchMeta {
    std::optional<std::string> euc;
    std::vector<std::string> recipients;
    std::optional<std::string> reply_to;
    bool root = false;
    bool root_revision = false;
    std::optional<std::string> commit;
    std::optional<std::string> parent_commit;
    std::optional<std::string> commit_pgp_sig;
    std::optional<GitCommitter> committer;
};

struct GitPullRequestMeta {
    std::optional<std::string> euc;
    std::vector<std::string> recipients;
    std::optional<std::string> channel_id;
    std::string subject;
    std::vector<std::string> labels;
    std::string commit;
    std::vector<std::string> clone_urls;
    std::optional<std::string> branch_name;
    std::optional<std::string> merge_base;
    std::optional<std::string> revision_of;
};

struct GitPrUpdateMeta {
    std::optional<std::string> euc;
    std::vector<std::string> recipients;
    std::string pr_event;
    std::string pr_author;
    std::string commit;
    std::vector<std::string> clone_urls;
    std::optional<std::string> merge_base;
};

struct GitIssueMeta {
    std::vector<std::string> labels;
    std::vector<std::string> recipients;
};

// A patch applied by a merge: "<event id>[:<relay>[:<author pubkey>]]".
struct GitAppliedPatchRef {
    std::string event_id;
    std::optional<std::string> relay;
    std::optional<std::string> pubkey;  // lower case

    // Never fails; build_git_status checks the id and the key.
    static GitAppliedPatchRef parse(std::string_view reference);

    friend bool operator==(const GitAppliedPatchRef&, const GitAppliedPatchRef&) = default;
};

struct GitStatusMeta {
    std::string root_event;
    std::optional<std::string> accepted_revision_root;
    std::optional<GitRepoCoord> repo;
    std::optional<std::string> euc;
    std::vector<std::string> recipients;
    std::vector<GitAppliedPatchRef> applied_patches;
    std::optional<std::string> merge_commit;
    std::vector<std::string> applied_as_commits;
};

std::expected<UnsignedEvent, SdkError> build_repo_announcement(
    const std::string& repo_id, const std::optional<std::string>& name,
    const std::optional<std::string>& description, const std::vector<std::string>& clone_urls,
    const std::optional<std::string>& web_url, const std::vector<std::string>& relays);
// Rewrites an announcement keeping its other tags: every "d" tag is replaced
// by one ["d", repo_id] in first place.
std::expected<UnsignedEvent, SdkError> build_repo_announcement_with_tags(const std::string& repo_id,
                                                                         const std::string& content,
                                                                         nostr::Tags tags);
std::expected<UnsignedEvent, SdkError> build_git_patch(const GitRepoCoord& repo,
                                                       const std::string& patch,
                                                       const GitPatchMeta& meta);
std::expected<UnsignedEvent, SdkError> build_git_pull_request(const GitRepoCoord& repo,
                                                              const std::string& description,
                                                              const GitPullRequestMeta& meta);
std::expected<UnsignedEvent, SdkError> build_git_pr_update(const GitRepoCoord& repo,
                                                           const std::string& text,
                                                           const GitPrUpdateMeta& meta);
std::expected<UnsignedEvent, SdkError> build_git_issue(const GitRepoCoord& repo,
                                                       const std::string& subject,
                                                       const std::string& text,
                                                       const GitIssueMeta& meta);
std::expected<UnsignedEvent, SdkError> build_git_status(std::uint8_t status,
                                                        const std::string& text,
                                                        const GitStatusMeta& meta);

}  // namespace korvel::sdk
