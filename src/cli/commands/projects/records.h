// The pure half of the `projects` group: the checks of a slug, a visibility
// and a --repo value, the relay's event list, the head and its rewrite time,
// the tag edits of add-repo, remove-repo and update, and the printed summary.
// Nothing here prints or reaches the relay.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "nostr/event.h"
#include "nostr/json_walk.h"
#include "sdk/project.h"
#include "sdk/unsigned_event.h"

namespace korvel::cli::projects {

// 1 to 1024 bytes, any characters. User "project slug must not be empty",
// "project slug must not exceed 1024 bytes (got {})".
std::expected<void, CliError> validate_project_slug(std::string_view slug);

// Exactly "listed" or "unlisted". User "visibility must be 'listed' or
// 'unlisted' (got {quoted})".
std::expected<void, CliError> validate_visibility(std::string_view visibility);

// A bare repository id (1-64 of [A-Za-z0-9._-]) becomes the caller's own
// coordinate "30617:<owner_hex>:<id>"; anything else is read as a full
// coordinate. User "invalid repo coordinate: {builder error}".
std::expected<sdk::ProjectMemberCoord, CliError> expand_repo_coord(std::string_view value,
                                                                   std::string_view owner_hex);

// Every --repo value expanded in order; a coordinate given twice (also as a
// bare id and its full form) is User "duplicate --repo coordinate in this
// invocation: {quoted}".
std::expected<std::vector<sdk::ProjectMemberCoord>, CliError> member_list(
    const std::vector<std::string>& repos, std::string_view owner_hex);

// The newest event of an answer (one read_strict_answer took); equal
// created_at keeps the relay's order. None for an empty answer.
std::optional<nostr::Event> newest_event(nostr::JsonValue answer);

// NotFound "project {quoted slug} not found": no head of the caller's own.
CliError project_not_found(std::string_view slug);

// The head's created_at plus one. Other "project timestamp cannot be advanced"
// at the largest value.
std::expected<std::uint64_t, CliError> next_timestamp(const nostr::Event& head);

// The project event from `tags` without their "auth" tags, at `created_at`.
// Other "envelope validation failed: {builder error}".
std::expected<sdk::UnsignedEvent, CliError> rebuild_project(std::string content, nostr::Tags tags,
                                                            std::uint64_t created_at);

// One tag; Other "tag construction failed: {}" for no elements.
std::expected<nostr::Tag, CliError> make_tag(std::vector<std::string> elements);

// add-repo: the head's tags with every member not yet present appended, in
// order. Conflict "all requested repositories are already members of project
// {quoted slug}" when none is new.
std::expected<nostr::Tags, CliError> tags_with_members(
    const nostr::Tags& head_tags, const std::vector<sdk::ProjectMemberCoord>& members,
    std::string_view slug);

// remove-repo: the head's tags without the members' "a" tags. NotFound
// "project {slug} does not contain member {coord}" (both quoted) for the first
// coordinate that is not a member.
std::expected<nostr::Tags, CliError> tags_without_members(
    const nostr::Tags& head_tags, const std::vector<sdk::ProjectMemberCoord>& members,
    std::string_view slug);

// What `update` sets or clears; a field is touched when its setter is given
// or its clearer is true.
struct MetadataEdit {
    std::optional<std::string> name;
    bool clear_name = false;
    std::optional<std::string> description;
    bool clear_description = false;
    std::optional<std::string> channel;
    bool clear_channel = false;
    std::optional<std::string> visibility;
    bool clear_visibility = false;

    bool touches_anything() const;
};

// update: the head's tags without "auth" and the touched fields' tags, then
// the setters' tags appended (name, description, korvel-channel,
// korvel-visibility).
std::expected<nostr::Tags, CliError> tags_with_metadata(const nostr::Tags& head_tags,
                                                        const MetadataEdit& edit);

// The `get` output: {content, created_at, event_id, kind, pubkey, tags} in
// this order, compact, without the signature.
std::string project_summary(const nostr::Event& head);

}  // namespace korvel::cli::projects
