// Builders of conversation events in a channel: messages, forum posts,
// comments and votes, edits and moderator deletions; and the thread,
// mention and attachment tags that messages share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/hash.h"
#include "sdk/checks.h"
#include "sdk/uuid.h"

namespace korvel::sdk {

// The message replied to (parent) and the start of its thread (root).
struct Thread {
    nostr::Bytes32 root{};
    nostr::Bytes32 parent{};
};

enum class VoteDirection { Up, Down };

struct DeleteOptions {
    std::optional<Uuid> action_id;
    std::optional<std::string> reason_code;
    std::optional<std::string> public_reason;
};

// Root != parent: ["e", root, "", "root"], ["e", parent, "", "reply"];
// root == parent: ["e", root, "", "reply"] alone.
std::expected<void, SdkError> thread_tags(const Thread& thread, nostr::Tags& tags);
// TooManyMentions for more than 50 entries (duplicates included); then one
// ["p", key] per distinct key after lower-casing ASCII, first place kept.
std::expected<void, SdkError> mention_tags(std::span<const std::string> mentions,
                                           nostr::Tags& tags);
// One tag per list, elements unchanged; InvalidTag "Empty tag" for an empty list.
std::expected<void, SdkError> imeta_tags(std::span<const std::vector<std::string>> attachments,
                                         nostr::Tags& tags);

// Kind 9: h, thread tags, p tags, ["broadcast", "1"], attachment tags.
BuildResult build_message(const Uuid& channel, std::string_view content,
                          const std::optional<Thread>& thread,
                          std::span<const std::string> mentions, bool broadcast,
                          std::span<const std::vector<std::string>> attachments);
// Kind 45001: h, p tags, attachment tags.
BuildResult build_forum_post(const Uuid& channel, std::string_view content,
                             std::span<const std::string> mentions,
                             std::span<const std::vector<std::string>> attachments);
// Kind 45003: h, thread tags, p tags, attachment tags.
BuildResult build_forum_comment(const Uuid& channel, std::string_view content, const Thread& thread,
                                std::span<const std::string> mentions,
                                std::span<const std::vector<std::string>> attachments);
// Kind 45002, content "+" or "-": h, ["e", target].
BuildResult build_vote(const Uuid& channel, const nostr::Bytes32& target, VoteDirection direction);
// Kind 40003: h, ["e", target]; content limited to 65,536 bytes.
BuildResult build_edit(const Uuid& channel, const nostr::Bytes32& target, std::string_view content);
// Kind 9005: h, e, then action_id, reason_code, public_reason when given.
BuildResult build_delete_message_with_options(const Uuid& channel, const nostr::Bytes32& target,
                                              const DeleteOptions& options);

}  // namespace korvel::sdk
