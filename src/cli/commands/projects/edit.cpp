// `projects add-repo`, `remove-repo` and `update`: read-modify-write of the
// caller's own verified head, written at exactly its created_at plus one.
#include "cli/commands/projects/head.h"
#include "cli/commands/projects/projects.h"
#include "cli/commands/projects/records.h"
#include "cli/identifiers.h"
#include "client/client.h"

namespace korvel::cli::projects {

namespace {

constexpr std::string_view kUpdateNeedsChange =
    "korvel projects update requires at least one of: --name, --clear-name, --description, --clear-description, --channel, --clear-channel, --visibility, --clear-visibility";

// The head's new tags, computed from its old ones.
using Edit = std::function<std::expected<nostr::Tags, CliError>(const nostr::Tags&)>;

// Looks the head up, applies `edit` to its tags and submits the rebuilt
// project one second above it.
std::expected<void, CliError> rewrite_head(const KorvelClient& client, const std::string& slug,
                                           const Edit& edit, Output& out) {
    // The result has two layers: the outer one says whether the lookup worked, the inner one
    // whether a project was found. Each is tested before the head is used.
    auto head = fetch_own_project(client, slug);
    if (!head) return std::unexpected(head.error());
    if (!*head) return std::unexpected(project_not_found(slug));
    // The new time is derived from the head's own and not from the clock, so it can fail, and then
    // nothing is sent.
    auto created_at = next_timestamp(**head);
    if (!created_at) return std::unexpected(created_at.error());
    // `edit` sees the old tags and returns a full new set; if it refuses, the relay's head stays
    // as it was.
    auto tags = edit((*head)->tags);
    if (!tags) return std::unexpected(tags.error());
    // The content is carried over as it stands, so an edit can change only the tags and the time.
    auto event = rebuild_project((*head)->content, std::move(*tags), *created_at);
    if (!event) return std::unexpected(event.error());
    return submit_project(client, *event, out);
}

}  // namespace

std::expected<void, CliError> run_add_repo(const AddRepoOptions& options, KorvelClient& client,
                                           const RunContext& ctx) {
    if (auto valid = validate_project_slug(options.slug); !valid)
        return std::unexpected(valid.error());
    // The slug and the repositories are checked before the lookup, so bad input costs no request.
    auto members = member_list(options.repo, client.keys().public_key_hex());
    if (!members) return std::unexpected(members.error());
    // Capturing by reference is enough, as rewrite_head calls the edit before it returns and does
    // not keep it.
    return rewrite_head(
        client, options.slug,
        [&](const nostr::Tags& tags) { return tags_with_members(tags, *members, options.slug); },
        ctx.out);
}

std::expected<void, CliError> run_remove_repo(const RemoveRepoOptions& options,
                                              KorvelClient& client, const RunContext& ctx) {
    if (auto valid = validate_project_slug(options.slug); !valid)
        return std::unexpected(valid.error());
    // A repeated value is harmless here: the member goes once.
    std::vector<sdk::ProjectMemberCoord> members;
    // The first value that cannot be expanded ends the command, so a removal is never done for
    // only part of the list.
    for (const auto& repo : options.repo) {
        auto member = expand_repo_coord(repo, client.keys().public_key_hex());
        if (!member) return std::unexpected(member.error());
        members.push_back(std::move(*member));
    }
    return rewrite_head(
        client, options.slug,
        [&](const nostr::Tags& tags) { return tags_without_members(tags, members, options.slug); },
        ctx.out);
}

std::expected<void, CliError> run_update(const UpdateOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    // The values go in by position, so their order must follow the members of MetadataEdit.
    // Visibility starts as none and is set below from the option's name.
    MetadataEdit edit{
        options.name,    options.clear_name,    options.description, options.clear_description,
        options.channel, options.clear_channel, std::nullopt,        options.clear_visibility};
    if (options.visibility) edit.visibility = visibility_name(*options.visibility);
    // Has to come after visibility is filled in, or an update with only --visibility would be
    // refused as changing nothing.
    if (!edit.touches_anything())
        return std::unexpected(CliError::user(std::string(kUpdateNeedsChange)));
    if (auto valid = validate_project_slug(options.slug); !valid)
        return std::unexpected(valid.error());
    // Only a new channel needs to be a UUID; clearing it brings no value to check.
    if (options.channel) {
        if (auto valid = validate_uuid(*options.channel); !valid)
            return std::unexpected(valid.error());
    }
    if (edit.visibility) {
        if (auto valid = validate_visibility(*edit.visibility); !valid)
            return std::unexpected(valid.error());
    }
    return rewrite_head(
        client, options.slug,
        [&](const nostr::Tags& tags) { return tags_with_metadata(tags, edit); }, ctx.out);
}

}  // namespace korvel::cli::projects
