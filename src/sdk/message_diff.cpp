/*
 * Builds the channel message that carries a code diff, and offers two helpers for preparing one:
 * shortening the text and guessing its language. build_diff_message checks the size and metadata,
 * lists the tags, lets make_event assemble the event and then appends any thread tags. It calls
 * neither helper, so a caller that shortens a diff or infers a language has to set the matching
 * DiffMeta fields itself. An oversized diff is refused here, not cut.
 */
#include "sdk/message_diff.h"

#include "sdk/kinds.h"

namespace korvel::sdk {
namespace {

// Takes 42 bytes in UTF-8, as the dash alone needs three; truncate_diff sets that much aside from
// its limit.
constexpr std::string_view kDiffMarker = "\n\n[diff truncated \u2014 exceeded size limit]";

// The text after the last "." (the whole text without one) -> language.
constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
    {"c", "c"},
    {"h", "c"},
    {"rs", "rust"},
    {"ts", "typescript"},
    {"tsx", "typescript"},
    {"js", "javascript"},
    {"jsx", "javascript"},
    {"py", "python"},
    {"go", "go"},
    {"rb", "ruby"},
    {"cc", "cpp"},
    {"cpp", "cpp"},
    {"cxx", "cpp"},
    {"hpp", "cpp"},
    {"cs", "csharp"},
    {"kt", "kotlin"},
    {"kts", "kotlin"},
    {"sh", "bash"},
    {"zsh", "bash"},
    {"bash", "bash"},
    {"md", "markdown"},
    {"markdown", "markdown"},
    {"sql", "sql"},
    {"htm", "html"},
    {"html", "html"},
    {"css", "css"},
    {"scss", "css"},
    {"sass", "css"},
    {"yml", "yaml"},
    {"yaml", "yaml"},
    {"xml", "xml"},
    {"java", "java"},
    {"json", "json"},
    {"toml", "toml"},
    {"swift", "swift"},
    {"scala", "scala"},
    {"dockerfile", "dockerfile"},
};

// Stops at the first failing field. The URL scheme is compared with exact case, and optional
// fields are checked only when set, so an absent pull request number passes while an explicit 0
// does not.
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
    // Thread tags go in last, directly into the finished event, because thread_tags works on the
    // event's own tag list and not on `lists`. If make_event failed, this is skipped and its error
    // is returned below.
    if (event && thread) {
        if (auto threaded = thread_tags(*thread, event->tags); !threaded) {
            return std::unexpected(threaded.error());
        }
    }
    return event;
}

std::pair<std::string, bool> truncate_diff(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return {std::string(text), false};
    // Room for the marker comes out of the limit: with max_bytes 100 the head may hold 58 bytes.
    // Without the clamp to 0, a limit smaller than the marker would wrap around to a huge unsigned
    // value. The budget is below text.size(), so the loop below can read text[head_end].
    const std::size_t budget = max_bytes < kDiffMarker.size() ? 0 : max_bytes - kDiffMarker.size();
    // Back off to a character boundary: never split a UTF-8 sequence.
    std::size_t head_end = budget;
    while (head_end > 0 && (static_cast<unsigned char>(text[head_end]) & 0xC0) == 0x80) --head_end;
    std::string_view head = text.substr(0, head_end);

    std::size_t cut = head.size();
    // Cutting before the last hunk header in the head drops that hunk entirely, since it may be
    // incomplete. For a head of "@@ -1 +1 @@\n-a\n+b\n@@ -9" the match is at 17, which keeps the
    // first hunk without its final line feed. A match at 0 is ignored because it would leave
    // nothing; then the last line feed is used, and a head without one is kept whole.
    std::size_t hunk = head.rfind("\n@@");
    if (hunk != std::string_view::npos && hunk > 0) {
        cut = hunk;
    } else if (std::size_t newline = head.rfind('\n'); newline != std::string_view::npos) {
        cut = newline;
    }
    std::string result(head.substr(0, cut));
    result += kDiffMarker;
    return {std::move(result), true};
}

std::optional<std::string> infer_language(std::string_view path) {
    // The comparison is exact, so "lib.rs" gives "rust" through "rs". A path without a dot is
    // looked up whole, and one ending in a dot gives an empty extension that matches no entry.
    std::size_t dot = path.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    for (const auto& [text, language] : kLanguages) {
        if (text == extension) return std::string(language);
    }
    return std::nullopt;
}

}  // namespace korvel::sdk
