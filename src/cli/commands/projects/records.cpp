/*
 * Checks project input, picks the current head from a relay answer and computes the tags of its
 * replacement. An edit starts from a copy of the head's tags and changes only what was asked for,
 * so tags this code does not know survive a rewrite. next_timestamp and rebuild_project then give
 * the new version its later time and its event form. Results are returned as values and the head
 * passed in is left unchanged, so a failed step leaves nothing half edited.
 */
#include "cli/commands/projects/records.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "client/answer.h"
#include "nostr/json.h"
#include "sdk/checks.h"

namespace korvel::cli::projects {

namespace {

constexpr std::size_t kMaxBareRepoIdBytes = 64;

// Decides whether a --repo value is short form. The colon is outside the allowed set, so a full
// coordinate can never be mistaken for a bare id. The explicit ranges keep the test independent of
// the locale, and non-ASCII bytes fail it.
bool is_bare_repo_id(std::string_view value) {
    if (value.empty() || value.size() > kMaxBareRepoIdBytes) return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

// The emptiness test must come first, since a tag without elements has no tag[0].
bool named(const nostr::Tag& tag, std::string_view name) {
    return !tag.empty() && tag[0] == name;
}

// The coordinate of a member tag: ["a", coord, ...].
const std::string* member_coord(const nostr::Tag& tag) {
    // The pointer refers into the tag itself, so it is valid only while that tag exists and is not
    // modified. A lone ["a"] has no coordinate and gives null, which keeps callers from reading
    // past its end.
    return named(tag, "a") && tag.size() >= 2 ? &tag[1] : nullptr;
}

// Compares coordinates as exact text and ignores further elements of the tag, such as a relay hint
// after the coordinate.
bool has_member(const nostr::Tags& tags, std::string_view coord) {
    return std::any_of(tags.begin(), tags.end(), [&](const nostr::Tag& tag) {
        const std::string* found = member_coord(tag);
        return found != nullptr && *found == coord;
    });
}

}  // namespace

std::expected<void, CliError> validate_project_slug(std::string_view slug) {
    if (slug.empty()) return std::unexpected(CliError::user("project slug must not be empty"));
    // The size counts bytes, not characters: 400 characters of three bytes each make 1200 bytes
    // and are refused.
    if (slug.size() > sdk::kMaxProjectSlugBytes) {
        return std::unexpected(CliError::user("project slug must not exceed " +
                                              std::to_string(sdk::kMaxProjectSlugBytes) +
                                              " bytes (got " + std::to_string(slug.size()) + ")"));
    }
    return {};
}

std::expected<void, CliError> validate_visibility(std::string_view visibility) {
    if (visibility == "listed" || visibility == "unlisted") return {};
    return std::unexpected(CliError::user("visibility must be 'listed' or 'unlisted' (got " +
                                          sdk::quoted(visibility) + ")"));
}

std::expected<sdk::ProjectMemberCoord, CliError> expand_repo_coord(std::string_view value,
                                                                   std::string_view owner_hex) {
    // A value that is not a bare id goes to the parser unchanged. An id of 65 letters is therefore
    // not expanded but parsed as a full coordinate, and the parser decides its fate.
    std::string text = is_bare_repo_id(value)
                           ? "30617:" + std::string(owner_hex) + ":" + std::string(value)
                           : std::string(value);
    auto member = sdk::ProjectMemberCoord::parse_full(text);
    if (!member) {
        return std::unexpected(CliError::user("invalid repo coordinate: " + member.error().text()));
    }
    return std::move(*member);
}

std::expected<std::vector<sdk::ProjectMemberCoord>, CliError> member_list(
    const std::vector<std::string>& repos, std::string_view owner_hex) {
    // All values are expanded before duplicates are looked for, so an invalid value is reported
    // ahead of a duplicate. An empty input gives an empty list.
    std::vector<sdk::ProjectMemberCoord> members;
    for (const auto& repo : repos) {
        auto member = expand_repo_coord(repo, owner_hex);
        if (!member) return std::unexpected(member.error());
        members.push_back(std::move(*member));
    }
    // Compares each member with the earlier ones after expansion, so `korvel` and
    // `30617:<own-hex>:korvel` count as the same. tags_with_members relies on this, as it does not
    // look for repeats within its own list.
    for (std::size_t i = 0; i < members.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (members[j].coord == members[i].coord) {
                return std::unexpected(
                    CliError::user("duplicate --repo coordinate in this invocation: " +
                                   sdk::quoted(members[i].coord)));
            }
        }
    }
    return members;
}

std::optional<nostr::Event> newest_event(nostr::JsonValue answer) {
    // Keeps only a reference to the best event so far and its time, so just the winner is read in
    // full afterwards.
    nostr::JsonValue newest;
    std::uint64_t newest_at = 0;
    each_event(answer, [&](nostr::JsonValue event) {
        const std::uint64_t created_at = unsigned_or_zero(read_event_fields(event).created_at);
        // The present() test lets the first event in even when its time is 0. After that only a
        // strictly later time wins: for times 5, 9, 9 the first 9 is kept.
        if (newest.present() && created_at <= newest_at) return;
        newest = event;
        newest_at = created_at;
    });
    if (!newest.present()) return std::nullopt;
    // If the chosen event cannot be read, the result is none; an older event is not taken in its
    // place.
    auto event = read_event(newest);
    if (!event) return std::nullopt;
    // The tag edits and the summary work on the event's tags directly, so they are expanded before
    // the event is handed out.
    expand_tags(*event);
    return std::move(*event);
}

CliError project_not_found(std::string_view slug) {
    return CliError::not_found("project " + sdk::quoted(slug) + " not found");
}

// For an addressable event the version with the greatest created_at is current, so a rewrite must
// be later than the head. Counting from the head rather than from the clock keeps this true even
// if the head's time lies in the future: 1700000000 becomes 1700000001.
std::expected<std::uint64_t, CliError> next_timestamp(const nostr::Event& head) {
    // Adding one to the largest value would wrap to 0 and make the new version the oldest.
    if (head.created_at == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(CliError::other("project timestamp cannot be advanced"));
    return head.created_at + 1;
}

std::expected<sdk::UnsignedEvent, CliError> rebuild_project(std::string content, nostr::Tags tags,
                                                            std::uint64_t created_at) {
    // The signer attaches the caller's current attestation; an old one would
    // be refused there.
    std::erase_if(tags, [](const nostr::Tag& tag) { return named(tag, "auth"); });
    auto event = sdk::build_project_with_tags(content, std::move(tags));
    if (!event) {
        return std::unexpected(
            CliError::other("envelope validation failed: " + event.error().text()));
    }
    // Replaces whatever time the builder set, so the event carries the one derived from the head.
    event->created_at = created_at;
    return std::move(*event);
}

std::expected<nostr::Tag, CliError> make_tag(std::vector<std::string> elements) {
    auto tag = sdk::tag(std::move(elements));
    if (!tag) {
        return std::unexpected(CliError::other("tag construction failed: " + tag.error().detail()));
    }
    return std::move(*tag);
}

// Members already present are skipped, and the call fails only when all of them are. With head
// members A and B, a request for B and C appends C and succeeds; a request for A and B is a
// conflict.
std::expected<nostr::Tags, CliError> tags_with_members(
    const nostr::Tags& head_tags, const std::vector<sdk::ProjectMemberCoord>& members,
    std::string_view slug) {
    nostr::Tags tags = head_tags;
    std::size_t appended = 0;
    for (const auto& member : members) {
        // Looks in the head's tags, not in the growing copy, so a coordinate repeated in `members`
        // would be appended twice. The list has to be free of duplicates, as member_list leaves
        // it.
        if (has_member(head_tags, member.coord)) continue;
        auto tag = sdk::tag(member.to_tag_parts());
        if (!tag) {
            return std::unexpected(
                CliError::other("member tag construction failed: " + tag.error().detail()));
        }
        tags.push_back(std::move(*tag));
        ++appended;
    }
    // An empty `members` also ends here, because nothing was appended.
    if (appended == 0) {
        return std::unexpected(CliError::conflict(
            "all requested repositories are already members of project " + sdk::quoted(slug)));
    }
    return tags;
}

std::expected<nostr::Tags, CliError> tags_without_members(
    const nostr::Tags& head_tags, const std::vector<sdk::ProjectMemberCoord>& members,
    std::string_view slug) {
    // Every coordinate is checked before any tag is removed, so a request with one unknown member
    // fails as a whole.
    for (const auto& member : members) {
        if (!has_member(head_tags, member.coord)) {
            return std::unexpected(CliError::not_found("project " + sdk::quoted(slug) +
                                                       " does not contain member " +
                                                       sdk::quoted(member.coord)));
        }
    }
    nostr::Tags tags = head_tags;
    // Removes all tags that carry a requested coordinate, including repeats in the head. Tags
    // without a coordinate are kept, and the rest stay in their order.
    std::erase_if(tags, [&](const nostr::Tag& tag) {
        const std::string* coord = member_coord(tag);
        return coord != nullptr && std::any_of(members.begin(), members.end(),
                                               [&](const auto& m) { return m.coord == *coord; });
    });
    return tags;
}

bool MetadataEdit::touches_anything() const {
    // A setter counts when it holds a value, even an empty string; what matters is that it was
    // given.
    return name || clear_name || description || clear_description || channel || clear_channel ||
           visibility || clear_visibility;
}

// Works in two passes, first removing old tags and then appending new ones. From d, name=Old, a,
// korvel-channel, an edit that sets name to New and clears the channel gives d, a, name=New.
std::expected<nostr::Tags, CliError> tags_with_metadata(const nostr::Tags& head_tags,
                                                        const MetadataEdit& edit) {
    struct Field {
        std::string_view tag;
        // A reference into `edit`, which outlives the table, so the strings are not copied.
        const std::optional<std::string>& value;
        bool clear;
    };
    // Both passes read this table, so a new metadata field needs one more row. The row order is
    // also the order in which new tags are appended.
    const Field fields[] = {
        {"name", edit.name, edit.clear_name},
        {"description", edit.description, edit.clear_description},
        {"korvel-channel", edit.channel, edit.clear_channel},
        {"korvel-visibility", edit.visibility, edit.clear_visibility},
    };
    nostr::Tags tags = head_tags;
    std::erase_if(tags, [&](const nostr::Tag& tag) {
        if (named(tag, "auth")) return true;
        return std::any_of(std::begin(fields), std::end(fields), [&](const Field& field) {
            // A touched field loses all its old tags whether it is set or cleared, which prevents
            // a second tag of the same name after a set. Untouched fields keep theirs.
            return (field.value || field.clear) && named(tag, field.tag);
        });
    });
    for (const auto& field : fields) {
        // A field that is only cleared was dealt with by the removal above and gets no new tag.
        if (!field.value) continue;
        auto tag = make_tag({std::string(field.tag), *field.value});
        if (!tag) return std::unexpected(tag.error());
        tags.push_back(std::move(*tag));
    }
    return tags;
}

std::string project_summary(const nostr::Event& head) {
    // ordered_json prints keys in the order they are inserted, so the assignments below fix the
    // output order.
    nlohmann::ordered_json summary;
    summary["content"] = head.content;
    summary["created_at"] = head.created_at;
    summary["event_id"] = head.id;
    summary["kind"] = head.kind;
    summary["pubkey"] = head.pubkey;
    summary["tags"] = head.tags;
    return nostr::json_compact(summary);
}

}  // namespace korvel::cli::projects
