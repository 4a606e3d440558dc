#include "sdk/git.h"

#include <utility>

#include "nostr/hex.h"
#include "sdk/checks.h"
#include "sdk/checks_unicode.h"
#include "sdk/uuid.h"

namespace korvel::sdk {
namespace {

constexpr std::size_t kMaxRepoIdBytes = 64;
constexpr std::size_t kMaxRepoNameBytes = 128;
constexpr std::size_t kMaxRepoDescriptionBytes = 1024;
constexpr std::size_t kMaxCloneUrls = 5;
constexpr std::size_t kMaxUrlBytes = 512;
constexpr std::size_t kMaxRelays = 10;
constexpr std::size_t kMaxRelayBytes = 256;
constexpr std::size_t kMaxSubjectBytes = 256;

std::unexpected<SdkError> fail(std::string text) {
    return std::unexpected(SdkError::invalid_input(std::move(text)));
}

// Appends one ["p", key] per recipient, each checked and lower-cased.
std::expected<void, SdkError> push_recipients(nostr::Tags& tags,
                                              const std::vector<std::string>& recipients) {
    for (const auto& recipient : recipients) {
        auto key = check_pubkey_hex(recipient, "recipient");
        if (!key) return std::unexpected(std::move(key.error()));
        if (auto pushed = push_tag(tags, {"p", std::move(*key)}); !pushed) return pushed;
    }
    return {};
}

// The tags that open a patch, pull request, update or issue: the repository's
// "a", the "r" of its earliest unique commit when given (with `euc_marker`
// after it when that is not empty), the owner's "p", then the recipients.
std::expected<void, SdkError> push_repo_head(nostr::Tags& tags, const GitRepoCoord& repo,
                                             const std::optional<std::string>& euc,
                                             std::string_view euc_marker,
                                             const std::vector<std::string>& recipients) {
    auto coord = repo.to_a_tag_value();
    if (!coord) return std::unexpected(std::move(coord.error()));
    if (auto r = push_tag(tags, {"a", std::move(*coord)}); !r) return r;
    if (euc) {
        if (auto valid = check_commit_hex(*euc, "euc"); !valid) return valid;
        std::vector<std::string> elements{"r", *euc};
        if (!euc_marker.empty()) elements.emplace_back(euc_marker);
        if (auto r = push_tag(tags, std::move(elements)); !r) return r;
    }
    if (auto r = push_tag(tags, {"p", lower_ascii(repo.owner)}); !r) return r;
    return push_recipients(tags, recipients);
}

std::expected<void, SdkError> check_subject(const std::string& subject) {
    if (subject.empty()) return fail("subject must not be empty");
    if (subject.size() > kMaxSubjectBytes) {
        return fail("subject exceeds 256 characters (got " + std::to_string(subject.size()) + ")");
    }
    return {};
}

// The subject of a pull request or issue, then one "t" per label.
std::expected<void, SdkError> push_subject(nostr::Tags& tags, const std::string& subject,
                                           const std::vector<std::string>& labels) {
    if (auto r = push_tag(tags, {"subject", subject}); !r) return r;
    for (const auto& label : labels) {
        if (auto r = push_tag(tags, {"t", label}); !r) return r;
    }
    return {};
}

// The "merge-base" of a pull request or update, when given, once checked.
std::expected<void, SdkError> push_merge_base(nostr::Tags& tags,
                                              const std::optional<std::string>& merge_base) {
    if (!merge_base) return {};
    if (auto valid = check_commit_hex(*merge_base, "merge_base"); !valid) return valid;
    return push_tag(tags, {"merge-base", *merge_base});
}

// One tag: the name followed by every value.
std::vector<std::string> list_tag(std::string name, const std::vector<std::string>& values) {
    std::vector<std::string> elements{std::move(name)};
    elements.insert(elements.end(), values.begin(), values.end());
    return elements;
}

}  // namespace

std::expected<void, SdkError> check_repo_id(std::string_view repo_id) {
    if (repo_id.empty()) return fail("repo_id must not be empty");
    if (repo_id.size() > kMaxRepoIdBytes) {
        return fail("repo_id exceeds 64 characters (got " + std::to_string(repo_id.size()) + ")");
    }
    for (char c : repo_id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return fail("repo_id may only contain [a-zA-Z0-9._-]");
    }
    if (repo_id.front() == '.') return fail("repo_id must not start with a dot");
    if (repo_id.find("..") != std::string_view::npos) return fail("repo_id must not contain '..'");
    return {};
}

std::expected<void, SdkError> check_commit_hex(std::string_view value, std::string_view name) {
    if ((value.size() == 40 || value.size() == 64) && nostr::is_hex(value)) return {};
    return fail(
        std::string(name) +
        " must be a full 40-character (SHA-1) or 64-character (SHA-256) hex commit id (got " +
        quoted(value) + ")");
}

std::expected<std::string, SdkError> GitRepoCoord::to_a_tag_value() const {
    auto owner_hex = check_pubkey_hex(owner, "repo owner");
    if (!owner_hex) return std::unexpected(std::move(owner_hex.error()));
    if (auto valid = check_repo_id(repo_id); !valid)
        return std::unexpected(std::move(valid.error()));
    return std::to_string(kKindRepoAnnouncement) + ":" + *owner_hex + ":" + repo_id;
}

GitAppliedPatchRef GitAppliedPatchRef::parse(std::string_view reference) {
    const std::size_t first = reference.find(':');
    if (first == std::string_view::npos)
        return {std::string(reference), std::nullopt, std::nullopt};
    GitAppliedPatchRef ref{std::string(reference.substr(0, first)), std::nullopt, std::nullopt};
    const std::string_view rest = reference.substr(first + 1);
    const std::size_t last = rest.rfind(':');
    if (last != std::string_view::npos) {
        const std::string_view key = rest.substr(last + 1);
        if (key.size() == 64 && nostr::is_hex(key)) {
            ref.relay = std::string(rest.substr(0, last));
            ref.pubkey = lower_ascii(key);
            return ref;
        }
    }
    ref.relay = std::string(rest);
    return ref;
}

std::expected<UnsignedEvent, SdkError> build_repo_announcement(
    const std::string& repo_id, const std::optional<std::string>& name,
    const std::optional<std::string>& description, const std::vector<std::string>& clone_urls,
    const std::optional<std::string>& web_url, const std::vector<std::string>& relays) {
    if (auto valid = check_repo_id(repo_id); !valid)
        return std::unexpected(std::move(valid.error()));
    if (name && name->size() > kMaxRepoNameBytes) {
        return fail("name exceeds 128 characters (got " + std::to_string(name->size()) + ")");
    }
    if (description && description->size() > kMaxRepoDescriptionBytes) {
        return fail("description exceeds 1024 characters (got " +
                    std::to_string(description->size()) + ")");
    }
    if (clone_urls.size() > kMaxCloneUrls) {
        return fail("too many clone_urls (max 5, got " + std::to_string(clone_urls.size()) + ")");
    }
    for (const auto& url : clone_urls) {
        if (url.empty()) return fail("clone_url must not be empty");
        if (url.size() > kMaxUrlBytes) {
            return fail("clone_url exceeds 512 characters (got " + std::to_string(url.size()) +
                        ")");
        }
    }
    if (web_url) {
        if (!web_url->starts_with("http://") && !web_url->starts_with("https://")) {
            return fail("web_url must start with http:// or https:// (got " + quoted(*web_url) +
                        ")");
        }
        if (web_url->size() > kMaxUrlBytes) {
            return fail("web_url exceeds 512 characters (got " + std::to_string(web_url->size()) +
                        ")");
        }
    }
    if (relays.size() > kMaxRelays)
        return fail("too many relays (max 10, got " + std::to_string(relays.size()) + ")");
    for (const auto& relay : relays) {
        if (!relay.starts_with("ws://") && !relay.starts_with("wss://")) {
            return fail("relay must start with ws:// or wss:// (got " + quoted(relay) + ")");
        }
        if (relay.size() > kMaxRelayBytes) {
            return fail("relay exceeds 256 characters (got " + std::to_string(relay.size()) + ")");
        }
    }

    nostr::Tags tags;
    if (auto r = push_tag(tags, {"d", repo_id}); !r) return std::unexpected(r.error());
    if (name) {
        if (auto r = push_tag(tags, {"name", *name}); !r) return std::unexpected(r.error());
    }
    if (description) {
        if (auto r = push_tag(tags, {"description", *description}); !r)
            return std::unexpected(r.error());
    }
    if (!clone_urls.empty()) {
        if (auto r = push_tag(tags, list_tag("clone", clone_urls)); !r)
            return std::unexpected(r.error());
    }
    if (web_url) {
        if (auto r = push_tag(tags, {"web", *web_url}); !r) return std::unexpected(r.error());
    }
    if (!relays.empty()) {
        if (auto r = push_tag(tags, list_tag("relays", relays)); !r)
            return std::unexpected(r.error());
    }
    return event_of(kKindRepoAnnouncement, "", std::move(tags));
}

std::expected<UnsignedEvent, SdkError> build_repo_announcement_with_tags(const std::string& repo_id,
                                                                         const std::string& content,
                                                                         nostr::Tags tags) {
    if (auto valid = check_repo_id(repo_id); !valid)
        return std::unexpected(std::move(valid.error()));
    std::erase_if(tags, [](const nostr::Tag& t) { return !t.empty() && t[0] == "d"; });
    auto d = tag({"d", repo_id});
    if (!d) return std::unexpected(std::move(d.error()));
    tags.insert(tags.begin(), std::move(*d));
    return event_of(kKindRepoAnnouncement, content, std::move(tags));
}

std::expected<UnsignedEvent, SdkError> build_git_patch(const GitRepoCoord& repo,
                                                       const std::string& patch,
                                                       const GitPatchMeta& meta) {
    if (unicode::trim(patch).empty()) {
        return fail(
            "patch content must not be empty \u2014 refusing to publish an unappliable patch");
    }
    if (auto size = check_content_size(patch, kMaxDiffContentBytes); !size)
        return std::unexpected(size.error());
    nostr::Tags tags;
    if (auto r = push_repo_head(tags, repo, meta.euc, "euc", meta.recipients); !r)
        return std::unexpected(r.error());
    if (meta.reply_to) {
        auto id = check_hex_exact(*meta.reply_to, "reply_to");
        if (!id) return std::unexpected(std::move(id.error()));
        if (auto r = push_tag(tags, {"e", std::move(*id), "", "reply"}); !r)
            return std::unexpected(r.error());
    }
    if (meta.root && meta.root_revision)
        return fail("patch cannot be both --root and --root-revision");
    if (meta.root) {
        if (auto r = push_tag(tags, {"t", "root"}); !r) return std::unexpected(r.error());
    }
    if (meta.root_revision) {
        if (auto r = push_tag(tags, {"t", "root-revision"}); !r) return std::unexpected(r.error());
    }
    if (meta.commit) {
        if (auto valid = check_commit_hex(*meta.commit, "commit"); !valid)
            return std::unexpected(valid.error());
        if (auto r = push_tag(tags, {"commit", *meta.commit}); !r)
            return std::unexpected(r.error());
        if (auto r = push_tag(tags, {"r", *meta.commit}); !r) return std::unexpected(r.error());
    }
    if (meta.parent_commit) {
        if (auto valid = check_commit_hex(*meta.parent_commit, "parent_commit"); !valid) {
            return std::unexpected(valid.error());
        }
        if (auto r = push_tag(tags, {"parent-commit", *meta.parent_commit}); !r)
            return std::unexpected(r.error());
    }
    if (meta.commit_pgp_sig) {
        if (auto r = push_tag(tags, {"commit-pgp-sig", *meta.commit_pgp_sig}); !r)
            return std::unexpected(r.error());
    }
    if (meta.committer) {
        const GitCommitter& c = *meta.committer;
        if (auto r = push_tag(tags, {"committer", c.name, c.email, c.timestamp, c.offset_minutes});
            !r) {
            return std::unexpected(r.error());
        }
    }
    return event_of(kKindGitPatch, patch, std::move(tags));
}

std::expected<UnsignedEvent, SdkError> build_git_pull_request(const GitRepoCoord& repo,
                                                              const std::string& description,
                                                              const GitPullRequestMeta& meta) {
    if (auto size = check_content_size(description, kMaxContentBytes); !size)
        return std::unexpected(size.error());
    if (auto valid = check_subject(meta.subject); !valid) return std::unexpected(valid.error());
    if (auto valid = check_commit_hex(meta.commit, "commit"); !valid)
        return std::unexpected(valid.error());
    if (meta.clone_urls.empty()) {
        return fail(
            "a pull request needs at least one --clone url where the tip commit can be fetched");
    }
    nostr::Tags tags;
    if (auto r = push_repo_head(tags, repo, meta.euc, "", meta.recipients); !r)
        return std::unexpected(r.error());
    if (auto r = push_subject(tags, meta.subject, meta.labels); !r)
        return std::unexpected(r.error());
    if (auto r = push_tag(tags, {"c", meta.commit}); !r) return std::unexpected(r.error());
    if (meta.channel_id) {
        auto channel = Uuid::parse(*meta.channel_id);
        if (!channel) return fail("channel_id must be a valid UUID: " + channel.error());
        if (auto r = push_tag(tags, {"h", channel->to_string()}); !r)
            return std::unexpected(r.error());
    }
    if (auto r = push_tag(tags, list_tag("clone", meta.clone_urls)); !r)
        return std::unexpected(r.error());
    if (meta.branch_name) {
        if (auto r = push_tag(tags, {"branch-name", *meta.branch_name}); !r)
            return std::unexpected(r.error());
    }
    if (auto r = push_merge_base(tags, meta.merge_base); !r) return std::unexpected(r.error());
    if (meta.revision_of) {
        auto id = check_hex_exact(*meta.revision_of, "revision_of");
        if (!id) return std::unexpected(std::move(id.error()));
        if (auto r = push_tag(tags, {"e", std::move(*id)}); !r) return std::unexpected(r.error());
    }
    return event_of(kKindGitPullRequest, description, std::move(tags));
}

std::expected<UnsignedEvent, SdkError> build_git_pr_update(const GitRepoCoord& repo,
                                                           const std::string& text,
                                                           const GitPrUpdateMeta& meta) {
    if (auto size = check_content_size(text, kMaxContentBytes); !size)
        return std::unexpected(size.error());
    auto pr_event = check_hex_exact(meta.pr_event, "pr_event");
    if (!pr_event) return std::unexpected(std::move(pr_event.error()));
    auto pr_author = check_pubkey_hex(meta.pr_author, "pr_author");
    if (!pr_author) return std::unexpected(std::move(pr_author.error()));
    if (auto valid = check_commit_hex(meta.commit, "commit"); !valid)
        return std::unexpected(valid.error());
    if (meta.clone_urls.empty()) {
        return fail(
            "a pull request update needs at least one --clone url where the tip commit can be "
            "fetched");
    }
    nostr::Tags tags;
    if (auto r = push_repo_head(tags, repo, meta.euc, "", meta.recipients); !r)
        return std::unexpected(r.error());
    if (auto r = push_tag(tags, {"E", std::move(*pr_event)}); !r) return std::unexpected(r.error());
    if (auto r = push_tag(tags, {"P", std::move(*pr_author)}); !r)
        return std::unexpected(r.error());
    if (auto r = push_tag(tags, {"c", meta.commit}); !r) return std::unexpected(r.error());
    if (auto r = push_tag(tags, list_tag("clone", meta.clone_urls)); !r)
        return std::unexpected(r.error());
    if (auto r = push_merge_base(tags, meta.merge_base); !r) return std::unexpected(r.error());
    return event_of(kKindGitPrUpdate, text, std::move(tags));
}

std::expected<UnsignedEvent, SdkError> build_git_issue(const GitRepoCoord& repo,
                                                       const std::string& subject,
                                                       const std::string& text,
                                                       const GitIssueMeta& meta) {
    if (auto size = check_content_size(text, kMaxContentBytes); !size)
        return std::unexpected(size.error());
    if (auto valid = check_subject(subject); !valid) return std::unexpected(valid.error());
    nostr::Tags tags;
    if (auto r = push_repo_head(tags, repo, std::nullopt, "", meta.recipients); !r)
        return std::unexpected(r.error());
    if (auto r = push_subject(tags, subject, meta.labels); !r) return std::unexpected(r.error());
    return event_of(kKindGitIssue, text, std::move(tags));
}

std::expected<UnsignedEvent, SdkError> build_git_status(std::uint8_t status,
                                                        const std::string& text,
                                                        const GitStatusMeta& meta) {
    if (auto size = check_content_size(text, kMaxContentBytes); !size)
        return std::unexpected(size.error());

    nostr::Tags tags;
    auto root = check_hex_exact(meta.root_event, "root_event");
    if (!root) return std::unexpected(std::move(root.error()));
    if (auto r = push_tag(tags, {"e", std::move(*root), "", "root"}); !r)
        return std::unexpected(r.error());
    if (meta.accepted_revision_root) {
        auto id = check_hex_exact(*meta.accepted_revision_root, "accepted_revision_root");
        if (!id) return std::unexpected(std::move(id.error()));
        if (auto r = push_tag(tags, {"e", std::move(*id), "", "reply"}); !r)
            return std::unexpected(r.error());
    }
    if (auto r = push_recipients(tags, meta.recipients); !r) return std::unexpected(r.error());
    if (meta.repo) {
        auto coord = meta.repo->to_a_tag_value();
        if (!coord) return std::unexpected(std::move(coord.error()));
        if (auto r = push_tag(tags, {"a", std::move(*coord)}); !r)
            return std::unexpected(r.error());
    }
    if (meta.euc) {
        if (auto valid = check_commit_hex(*meta.euc, "euc"); !valid)
            return std::unexpected(valid.error());
        if (auto r = push_tag(tags, {"r", *meta.euc}); !r) return std::unexpected(r.error());
    }

    if (status == kGitStatusApplied) {
        for (const auto& patch : meta.applied_patches) {
            auto id = check_hex_exact(patch.event_id, "applied_patch");
            if (!id) return std::unexpected(std::move(id.error()));
            std::vector<std::string> q{"q", std::move(*id)};
            if (patch.pubkey && !patch.relay)
                return fail("applied_patch pubkey hint requires a relay-url hint");
            if (patch.relay) q.push_back(*patch.relay);
            if (patch.pubkey) {
                auto key = check_pubkey_hex(*patch.pubkey, "applied_patch pubkey");
                if (!key) return std::unexpected(std::move(key.error()));
                q.push_back(std::move(*key));
            }
            if (auto r = push_tag(tags, std::move(q)); !r) return std::unexpected(r.error());
        }
        if (meta.merge_commit) {
            if (auto valid = check_commit_hex(*meta.merge_commit, "merge_commit"); !valid) {
                return std::unexpected(valid.error());
            }
            if (auto r = push_tag(tags, {"merge-commit", *meta.merge_commit}); !r)
                return std::unexpected(r.error());
            if (auto r = push_tag(tags, {"r", *meta.merge_commit}); !r)
                return std::unexpected(r.error());
        }
        if (!meta.applied_as_commits.empty()) {
            for (const auto& commit : meta.applied_as_commits) {
                if (auto valid = check_commit_hex(commit, "applied_as_commit"); !valid) {
                    return std::unexpected(valid.error());
                }
            }
            if (auto r = push_tag(tags, list_tag("applied-as-commits", meta.applied_as_commits));
                !r) {
                return std::unexpected(r.error());
            }
            for (const auto& commit : meta.applied_as_commits) {
                if (auto r = push_tag(tags, {"r", commit}); !r) return std::unexpected(r.error());
            }
        }
    } else if (!meta.applied_patches.empty() || meta.merge_commit ||
               !meta.applied_as_commits.empty()) {
        return fail(
            "applied_patches/merge_commit/applied_as_commits only apply to the merged/resolved "
            "status");
    }
    return event_of(static_cast<std::uint16_t>(kKindGitStatusOpen + status), text, std::move(tags));
}

}  // namespace korvel::sdk
