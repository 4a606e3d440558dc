/*
 * Builds unsigned repository announcements, either from scratch or as the successor of an existing
 * head. Both builders check their input first, leave the layout of the event to the sdk builder
 * and return it for the caller to sign and send. An update copies the head's tags except those the
 * change displaces, appends the new one and parses the complete rule set before building, so a
 * refused change yields an error and no event.
 */
#include "cli/commands/repos/announcement.h"

#include <limits>
#include <utility>

#include "cli/identifiers.h"
#include "cli/publish.h"
#include "core/protect.h"
#include "sdk/git.h"

namespace korvel::cli::repos {

namespace {

namespace perms = core::git_perms;

// The emptiness test has to come first, since reading tag[0] of an empty tag is undefined.
bool named(const nostr::Tag& tag, std::string_view name) {
    return !tag.empty() && tag[0] == name;
}

bool is_rule_for(const nostr::Tag& tag, std::string_view pattern) {
    return named(tag, perms::kProtectTagName) && tag.size() >= 2 && tag[1] == pattern;
}

// The pattern whose rules the change replaces or removes; checks the change
// first.
std::expected<std::optional<std::string>, CliError> checked_pattern(
    const AnnouncementChange& change) {
    if (const auto* replace = std::get_if<ReplaceRule>(&change)) {
        if (replace->tag.size() < 2 || replace->tag[0] != perms::kProtectTagName)
            return std::unexpected(CliError::other("replacement is not a protection tag"));
        // The new rule's pattern isn't parsed here; the check of the whole rule set in the rebuild
        // covers it.
        return replace->tag[1];
    }
    if (const auto* remove = std::get_if<RemoveRule>(&change)) {
        // A removal leaves no tag behind for the later rule check to look at, so a malformed
        // pattern has to be caught here.
        if (auto parsed = perms::RefPattern::parse(remove->pattern); !parsed)
            return std::unexpected(CliError::user("invalid ref pattern: " + parsed.error().text()));
        return remove->pattern;
    }
    if (auto valid = validate_uuid(std::get<BindChannel>(change).channel); !valid)
        return std::unexpected(valid.error());
    // No pattern means that a channel binding leaves every protection tag in place.
    return std::nullopt;
}

}  // namespace

std::optional<std::string> repo_id_of(const nostr::Tags& tags) {
    for (const auto& tag : tags) {
        if (named(tag, "d") && tag.size() >= 2) return tag[1];
    }
    return std::nullopt;
}

std::expected<sdk::UnsignedEvent, CliError> build_create_announcement(
    const std::string& repo_id, const std::optional<std::string>& name,
    const std::optional<std::string>& description, const std::vector<std::string>& clone_urls,
    const std::optional<std::string>& web, const std::vector<std::string>& relays,
    const std::optional<std::string>& channel) {
    if (auto valid = validate_repo_id(repo_id); !valid) return std::unexpected(valid.error());
    auto event = sdk::build_repo_announcement(repo_id, name, description, clone_urls, web, relays);
    if (!event) return std::unexpected(builder_failed("build_repo_announcement", event.error()));
    if (channel) {
        // The channel is checked after the builder has run, so a builder error is reported first
        // when both are bad.
        if (auto valid = validate_uuid(*channel); !valid) return std::unexpected(valid.error());
        event->tags.push_back({std::string(kChannelTagName), *channel});
    }
    return std::move(*event);
}

std::expected<sdk::UnsignedEvent, CliError> build_updated_repo_announcement(
    const nostr::Event& head, const AnnouncementChange& change) {
    auto repo_id = repo_id_of(head.tags);
    if (!repo_id)
        return std::unexpected(CliError::other("repository announcement is missing its d tag"));
    auto pattern = checked_pattern(change);
    if (!pattern) return std::unexpected(pattern.error());

    const bool binds = std::holds_alternative<BindChannel>(change);
    nostr::Tags tags;
    for (const auto& tag : head.tags) {
        // The auth tag of this run is added at signing; an old one would
        // make two.
        if (named(tag, "auth")) continue;
        if (binds && named(tag, kChannelTagName)) continue;
        // The first dereference opens the expected, the second the optional. Every tag with this
        // pattern is dropped, so several rules for refs/heads/main collapse into the single
        // replacement, or into none on removal.
        if (*pattern && is_rule_for(tag, **pattern)) continue;
        tags.push_back(tag);
    }
    if (const auto* replace = std::get_if<ReplaceRule>(&change)) tags.push_back(replace->tag);
    if (binds)
        tags.push_back({std::string(kChannelTagName), std::get<BindChannel>(change).channel});

    // This covers rules copied from the head too: one malformed rule for another pattern blocks
    // even a channel binding. Replacing or removing that rule itself can still pass, because its
    // tag has been dropped by now.
    if (auto rules = perms::parse_protection_tags(tags); !rules) {
        return std::unexpected(
            CliError::other("repository contains invalid protection rules; refusing update: " +
                            rules.error().text()));
    }
    // At the maximum, adding one would wrap to 0 and make the successor older than its head.
    if (head.created_at == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(CliError::other("repository timestamp cannot be advanced"));

    auto event = sdk::build_repo_announcement_with_tags(*repo_id, head.content, std::move(tags));
    if (!event) {
        return std::unexpected(
            CliError::other("failed to build repository update: " + event.error().text()));
    }
    // The time follows the head, not the local clock: 1700000000 becomes 1700000001. The new
    // version is thus newer than the one it replaces even if this machine's clock runs behind.
    event->created_at = head.created_at + 1;
    return std::move(*event);
}

}  // namespace korvel::cli::repos
