#include "sdk/message_diff.h"

namespace korvel::sdk {
namespace {

constexpr std::uint16_t kKindDiffMessage = 40008;

std::expected<void, SdkError> check_diff_meta(const DiffMeta& meta) {
    if (!meta.repo_url.starts_with("http://") && !meta.repo_url.starts_with("https://")) {
        return std::unexpected(
            SdkError::invalid_diff_meta("repo_url must start with http:// or https://"));
    }
    if (auto commit = check_hex_len(meta.commit_sha, 7, "commit_sha"); !commit) return commit;
    if (meta.parent_commit) {
        if (auto parent = check_hex_len(*meta.parent_commit, 7, "parent_commit"); !parent) {
            return parent;
        }
    }
    if (meta.branch && (meta.branch->first.empty() || meta.branch->second.empty())) {
        return std::unexpected(
            SdkError::invalid_diff_meta("branch requires both source and target to be non-empty"));
    }
    if (meta.pr_number && *meta.pr_number == 0) {
        return std::unexpected(SdkError::invalid_diff_meta("pr_number must be positive"));
    }
    return {};
}

}  // namespace

BuildResult build_diff_message(const Uuid& channel, std::string_view diff, const DiffMeta& meta,
                               const std::optional<Thread>& thread) {
    if (auto size = check_content_size(diff, kMaxDiffContentBytes); !size) {
        return std::unexpected(size.error());
    }
    if (auto checked = check_diff_meta(meta); !checked) return std::unexpected(checked.error());

    TagLists lists = {
        {"h", channel.to_string()}, {"repo", meta.repo_url}, {"commit", meta.commit_sha}};
    if (meta.file) lists.push_back({"file", *meta.file});
    if (meta.parent_commit) lists.push_back({"parent-commit", *meta.parent_commit});
    if (meta.branch) lists.push_back({"branch", meta.branch->first, meta.branch->second});
    if (meta.pr_number) lists.push_back({"pr", std::to_string(*meta.pr_number)});
    if (meta.language) lists.push_back({"l", *meta.language});
    if (meta.description) lists.push_back({"description", *meta.description});
    if (meta.truncated) lists.push_back({"truncated", "true"});
    if (meta.alt) lists.push_back({"alt", *meta.alt});

    auto event = make_event(kKindDiffMessage, std::string(diff), std::move(lists));
    if (event && thread) {
        if (auto threaded = thread_tags(*thread, event->tags); !threaded) {
            return std::unexpected(threaded.error());
        }
    }
    return event;
}

}  // namespace korvel::sdk
