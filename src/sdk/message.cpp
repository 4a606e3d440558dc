/*
 * Turns channel actions into unsigned events, or into the first error met on the way. Messages,
 * forum posts and comments pass through one shared body that checks the input, then appends the
 * tag groups in a fixed order. Votes, edits and deletions have short tag lists and hand them to
 * make_event directly. The tag helpers append to a list owned by the caller, so their order of
 * calls is the order of tags in the event. Nothing is signed or sent here.
 */
#include "sdk/message.h"

#include <algorithm>

#include "sdk/kinds.h"

namespace korvel::sdk {
namespace {

// The shared body of messages, posts and comments: content limit, then the
// mention count, then the attachment lists; tags h, thread, p, broadcast, imeta.
BuildResult conversation_event(std::uint16_t kind, const Uuid& channel, std::string_view content,
                               const Thread* thread, std::span<const std::string> mentions,
                               bool broadcast,
                               std::span<const std::vector<std::string>> attachments) {
    // These checks run before any tag is built and fix which error is reported when several apply:
    // content size, then mention count, then an empty attachment list. Leaving the last two to the
    // tag helpers would let a failure in an earlier tag hide them.
    if (auto size = check_content_size(content, kMaxContentBytes); !size) {
        return std::unexpected(size.error());
    }
    if (mentions.size() > kMaxMentions) return std::unexpected(SdkError::too_many_mentions());
    const bool empty_attachment = std::any_of(attachments.begin(), attachments.end(),
                                              [](const auto& list) { return list.empty(); });
    if (empty_attachment) return std::unexpected(SdkError::invalid_tag("Empty tag"));

    UnsignedEvent event;
    event.kind = kind;
    event.content = std::string(content);
    // Each step runs only if the one before it succeeded, so `step` ends up holding the first
    // error. A partly filled event is dropped on failure and never reaches the caller.
    std::expected<void, SdkError> step = push_tag(event.tags, channel_tag(channel));
    if (step && thread) step = thread_tags(*thread, event.tags);
    if (step) step = mention_tags(mentions, event.tags);
    if (step && broadcast) step = push_tag(event.tags, {"broadcast", "1"});
    if (step) step = imeta_tags(attachments, event.tags);
    if (!step) return std::unexpected(step.error());
    return event;
}

}  // namespace

// A reply straight to the thread's first message has root equal to parent and needs a single
// "reply" tag; deeper replies name both events. The empty third element holds the place of the
// relay hint, so that the marker stays in fourth position as NIP-10 expects. If the second push
// fails, the root tag is already in `tags`, so the caller has to discard the list on error.
std::expected<void, SdkError> thread_tags(const Thread& thread, nostr::Tags& tags) {
    if (thread.root == thread.parent) {
        return push_tag(tags, {"e", event_id_hex(thread.root), "", "reply"});
    }
    if (auto root = push_tag(tags, {"e", event_id_hex(thread.root), "", "root"}); !root) {
        return root;
    }
    return push_tag(tags, {"e", event_id_hex(thread.parent), "", "reply"});
}

std::expected<void, SdkError> mention_tags(std::span<const std::string> mentions,
                                           nostr::Tags& tags) {
    // The limit applies to the raw list, before duplicates are removed, so 51 copies of one key
    // fail although they would produce a single tag. It is checked here as well because this
    // function can be called without going through conversation_event.
    if (mentions.size() > kMaxMentions) return std::unexpected(SdkError::too_many_mentions());
    std::vector<std::string> seen;
    for (const auto& mention : mentions) {
        // Comparing the lower-cased form makes "AB" and "ab" one mention, written once as "ab" at
        // the place of the first.
        std::string key = lower_ascii(mention);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        // The key is copied into `seen` before the next line moves it into the tag; swapping the
        // two would record a moved-from string.
        seen.push_back(key);
        if (auto pushed = push_tag(tags, {"p", std::move(key)}); !pushed) return pushed;
    }
    return {};
}

std::expected<void, SdkError> imeta_tags(std::span<const std::vector<std::string>> attachments,
                                         nostr::Tags& tags) {
    for (const auto& list : attachments) {
        if (auto pushed = push_tag(tags, list); !pushed) return pushed;
    }
    return {};
}

BuildResult build_message(const Uuid& channel, std::string_view content,
                          const std::optional<Thread>& thread,
                          std::span<const std::string> mentions, bool broadcast,
                          std::span<const std::vector<std::string>> attachments) {
    // The pointer refers to the caller's optional and is used only during this call; null means
    // that no thread tags are written.
    return conversation_event(kKindMessage, channel, content, thread ? &*thread : nullptr, mentions,
                              broadcast, attachments);
}

BuildResult build_forum_post(const Uuid& channel, std::string_view content,
                             std::span<const std::string> mentions,
                             std::span<const std::vector<std::string>> attachments) {
    return conversation_event(kKindForumPost, channel, content, nullptr, mentions, false,
                              attachments);
}

BuildResult build_forum_comment(const Uuid& channel, std::string_view content, const Thread& thread,
                                std::span<const std::string> mentions,
                                std::span<const std::vector<std::string>> attachments) {
    return conversation_event(kKindForumComment, channel, content, &thread, mentions, false,
                              attachments);
}

BuildResult build_vote(const Uuid& channel, const nostr::Bytes32& target, VoteDirection direction) {
    return make_event(kKindForumVote, direction == VoteDirection::Up ? "+" : "-",
                      {channel_tag(channel), {"e", event_id_hex(target)}});
}

BuildResult build_edit(const Uuid& channel, const nostr::Bytes32& target,
                       std::string_view content) {
    // The size is checked on the view, so oversized content is refused before it is copied.
    if (auto size = check_content_size(content, kMaxContentBytes); !size) {
        return std::unexpected(size.error());
    }
    return make_event(kKindEdit, std::string(content),
                      {channel_tag(channel), {"e", event_id_hex(target)}});
}

BuildResult build_delete_message_with_options(const Uuid& channel, const nostr::Bytes32& target,
                                              const DeleteOptions& options) {
    // The presence of an option decides whether its tag is added, not its content: a reason that
    // is set but empty still goes to make_event as a tag. The target always comes right after the
    // channel.
    TagLists lists = {channel_tag(channel), {"e", event_id_hex(target)}};
    if (options.action_id) lists.push_back({"action_id", options.action_id->to_string()});
    if (options.reason_code) lists.push_back({"reason_code", *options.reason_code});
    if (options.public_reason) lists.push_back({"public_reason", *options.public_reason});
    return make_event(kKindMessageDelete, "", std::move(lists));
}

}  // namespace korvel::sdk
