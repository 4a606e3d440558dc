/*
 * Builds project events, workflow events and deletions of addressable events, returning the first
 * failed check as an error. Both project builders end in the same check of the complete tag list,
 * so an event made from separate arguments and one made from prepared tags meet the same envelope
 * rules. The workflow builders are thin: each puts an id or a hash in the d tag and picks the
 * kind, except for deletion, which goes through the general builder at the end.
 */
#include "sdk/project.h"

#include <array>
#include <set>
#include <utility>

#include "nostr/hex.h"
#include "sdk/checks.h"

namespace korvel::sdk {
namespace {

constexpr std::string_view kRepoKindPrefix = "30617";

// Returns the bare std::unexpected, which converts to whichever std::expected the caller returns.
std::unexpected<SdkError> fail(std::string text) {
    return std::unexpected(SdkError::invalid_input(std::move(text)));
}

// The test for an empty tag guards t[0]. A match promises a name and nothing more, so callers must
// check the size before they read t[1].
bool named(const nostr::Tag& t, std::string_view name) {
    return !t.empty() && t[0] == name;
}

std::size_t count_named(const nostr::Tags& tags, std::string_view name) {
    std::size_t count = 0;
    for (const auto& t : tags) count += named(t, name) ? 1 : 0;
    return count;
}

struct MetadataLimit {
    std::string_view name;
    std::size_t limit;
};
// The limits are bytes of the tag's value. The order here is the order in which
// validate_project_envelope checks, and so decides which of two faults is reported.
constexpr std::array<MetadataLimit, 4> kMetadataLimits{{
    {"name", 256},
    {"description", 2048},
    {"korvel-channel", 256},
    {"korvel-visibility", 256},
}};

}  // namespace

// Splits at the first two colons only, so the repository part may hold colons itself:
// "30617:<owner>:a:b" gives the rest "a:b". The parts are then checked from left to right.
std::expected<ProjectMemberCoord, SdkError> ProjectMemberCoord::parse_full(std::string_view text) {
    const std::size_t first = text.find(':');
    // Without a colon, first is npos and the whole text counts as the kind. A bare "30617"
    // therefore passes the kind check and fails on its empty owner.
    const std::string_view kind = text.substr(0, first);
    std::string_view owner;
    std::string_view rest;
    if (first != std::string_view::npos) {
        const std::string_view after = text.substr(first + 1);
        const std::size_t second = after.find(':');
        owner = after.substr(0, second);
        if (second != std::string_view::npos) rest = after.substr(second + 1);
    }
    if (kind != kRepoKindPrefix) {
        return fail("member coordinate must start with '30617:' (got kind " + quoted(kind) + ")");
    }
    if (!nostr::is_hex64(owner))
        return fail("member owner must be a 64-character hex pubkey (got " + quoted(owner) + ")");
    // Upper case is refused, not folded, so a coordinate has one spelling and the duplicate check
    // can compare plain text.
    for (char c : owner) {
        if (c >= 'A' && c <= 'F') return fail("member owner hex must be lowercase");
    }
    if (rest.empty()) return fail("member coordinate repo-d must not be empty");
    return ProjectMemberCoord{
        std::string(kRepoKindPrefix) + ":" + std::string(owner) + ":" + std::string(rest),
        std::nullopt};
}

std::vector<std::string> ProjectMemberCoord::to_tag_parts() const {
    std::vector<std::string> parts{"a", coord};
    // A relay that is set but empty still adds a third element.
    if (relay) parts.push_back(*relay);
    return parts;
}

// Checks in a fixed order and stops at the first broken rule: the d tag, the number of members,
// their element counts, their coordinates, then the metadata. Tags with other names are passed
// over, which lets a rewrite keep them.
std::expected<void, SdkError> validate_project_envelope(const nostr::Tags& tags) {
    const nostr::Tag* d = nullptr;
    std::size_t d_count = 0;
    for (const auto& t : tags) {
        if (named(t, "d")) {
            ++d_count;
            d = &t;
        }
    }
    // From here on d is set and points at the single match; with several it would point at the
    // last one.
    if (d_count != 1) return fail("project must have exactly one 'd' tag (rule: d-cardinality)");
    if (d->size() < 2 || (*d)[1].empty())
        return fail("project 'd' tag must not be empty (rule: d-empty)");
    if ((*d)[1].size() > kMaxProjectSlugBytes) {
        return fail("project 'd' tag exceeds " + std::to_string(kMaxProjectSlugBytes) +
                    " bytes (rule: d-empty)");
    }

    // Counted before duplicates are looked for, so 65 copies of one member fail by the cap.
    const std::size_t members = count_named(tags, "a");
    if (members > kMaxProjectMembers) {
        return fail("project exceeds member cap of " + std::to_string(kMaxProjectMembers) +
                    " (got " + std::to_string(members) + ") (rule: member-cap)");
    }
    for (const auto& t : tags) {
        // This loop has to finish before the next one, which reads t[1] without a size test. A
        // bare ["a"] has size 1 and is refused here as having 0 values.
        if (named(t, "a") && t.size() != 2 && t.size() != 3) {
            return fail("member 'a' tag must have 1 or 2 value elements (got " +
                        std::to_string(t.size() - 1) + ") (rule: member-tag-arity)");
        }
    }
    std::set<std::string> seen;
    for (const auto& t : tags) {
        if (!named(t, "a")) continue;
        if (auto member = ProjectMemberCoord::parse_full(t[1]); !member) {
            return fail(member.error().text() + " (rule: member-coordinate-malformed)");
        }
        // Only the coordinate is compared: the same repository with two different relay hints is a
        // duplicate.
        if (!seen.insert(t[1]).second) {
            return fail("duplicate member coordinate " + quoted(t[1]) +
                        " (rule: member-duplicate)");
        }
    }

    for (const auto& [name, limit] : kMetadataLimits) {
        const nostr::Tag* found = nullptr;
        std::size_t count = 0;
        for (const auto& t : tags) {
            if (named(t, name)) {
                ++count;
                found = &t;
            }
        }
        if (count > 1) {
            return fail("project must have at most one '" + std::string(name) +
                        "' tag (rule: metadata-cardinality)");
        }
        // The limit is inclusive: a name of 256 bytes passes and one of 257 fails. A tag with a
        // name and no value has nothing to measure and passes.
        if (found != nullptr && found->size() >= 2 && (*found)[1].size() > limit) {
            return fail("'" + std::string(name) + "' tag exceeds " + std::to_string(limit) +
                        " bytes (rule: metadata-length)");
        }
    }
    return {};
}

// Checks the slug, channel and visibility here, with messages that name the argument. The rest is
// left to the envelope check at the end, including member coordinates, since a ProjectMemberCoord
// can be filled in without parse_full, and the lengths of name and description.
std::expected<UnsignedEvent, SdkError> build_project(const std::string& slug,
                                                     const std::optional<std::string>& name,
                                                     const std::optional<std::string>& description,
                                                     const std::vector<ProjectMemberCoord>& members,
                                                     const std::optional<std::string>& channel,
                                                     const std::optional<std::string>& visibility) {
    if (slug.empty()) return fail("project slug must not be empty");
    if (slug.size() > kMaxProjectSlugBytes) {
        return fail("project slug must not exceed " + std::to_string(kMaxProjectSlugBytes) +
                    " bytes (got " + std::to_string(slug.size()) + ")");
    }
    // The parsed value is used as a test only; the tag carries the caller's own text.
    if (channel && !Uuid::parse(*channel)) {
        return fail("korvel-channel must be a valid UUID (got " + quoted(*channel) + ")");
    }
    // This pair of words is checked here alone. The envelope looks at the tag's count and length,
    // so prepared tags may carry another value.
    if (visibility && *visibility != "listed" && *visibility != "unlisted") {
        return fail("korvel-visibility must be 'listed' or 'unlisted' (got " + quoted(*visibility) +
                    ")");
    }

    // The order of these pushes is the order of the tags in the event; members keep the order
    // given.
    std::vector<std::vector<std::string>> parts;
    parts.push_back({"d", slug});
    if (name) parts.push_back({"name", *name});
    if (description) parts.push_back({"description", *description});
    for (const auto& member : members) parts.push_back(member.to_tag_parts());
    if (channel) parts.push_back({"korvel-channel", *channel});
    if (visibility) parts.push_back({"korvel-visibility", *visibility});

    nostr::Tags tags;
    for (auto& elements : parts) {
        // The first element list that push_tag refuses ends the build with its error. Each list is
        // moved from, so parts must not be read after this loop.
        if (auto pushed = push_tag(tags, std::move(elements)); !pushed)
            return std::unexpected(pushed.error());
    }
    return build_project_with_tags("", std::move(tags));
}

std::expected<UnsignedEvent, SdkError> build_project_with_tags(const std::string& content,
                                                               nostr::Tags tags) {
    // Must come before the return below, which moves the tags away.
    if (auto valid = validate_project_envelope(tags); !valid)
        return std::unexpected(std::move(valid.error()));
    return event_of(kKindProject, content, std::move(tags));
}

std::expected<UnsignedEvent, SdkError> build_workflow_update(const Uuid& channel_id,
                                                             const Uuid& workflow_id,
                                                             const std::string& definition) {
    if (auto size = check_content_size(definition, kMaxContentBytes); !size)
        return std::unexpected(size.error());
    // The d value has to stay the same text that build_workflow_delete uses, or a deletion would
    // name a different event.
    return make_event(kKindWorkflowDef, definition,
                      {{"d", workflow_id.to_string()}, {"h", channel_id.to_string()}});
}

std::expected<UnsignedEvent, SdkError> build_workflow_delete(const std::string& owner_pubkey,
                                                             const Uuid& workflow_id) {
    return build_delete_addressable(kKindWorkflowDef, owner_pubkey, workflow_id.to_string());
}

std::expected<UnsignedEvent, SdkError> build_workflow_trigger(const Uuid& workflow_id) {
    return make_event(kKindWorkflowTrigger, "", {{"d", workflow_id.to_string()}});
}

// Differs from the plain trigger in its content alone; empty inputs give the same event.
std::expected<UnsignedEvent, SdkError> build_workflow_trigger_with_inputs(const Uuid& workflow_id,
                                                                          std::string inputs) {
    return make_event(kKindWorkflowTrigger, std::move(inputs), {{"d", workflow_id.to_string()}});
}

std::expected<UnsignedEvent, SdkError> build_workflow_approval(const std::string& token_hash,
                                                               bool approved,
                                                               const std::string& note) {
    if (!nostr::is_hex64(token_hash))
        return fail("token_hash must be a 64-character hex SHA-256 digest");
    // The answer lies in the kind alone: the tag and the note have the same form for approval and
    // denial.
    return make_event(approved ? kKindWorkflowApproval : kKindWorkflowDenial, note,
                      {{"d", token_hash}});
}

std::expected<UnsignedEvent, SdkError> build_delete_addressable(std::uint32_t kind,
                                                                const std::string& pubkey,
                                                                const std::string& d) {
    // Both ranges include their ends: 30023 passes, while 9999, 20000 and 29999 are refused.
    const bool addressable = (kind >= 10000 && kind <= 19999) || (kind >= 30000 && kind <= 39999);
    if (!addressable) {
        return fail("kind " + std::to_string(kind) +
                    " is not an addressable kind (must be 10000\u201319999 or 30000\u201339999)");
    }
    auto key = check_pubkey_hex(pubkey, "pubkey");
    if (!key) return std::unexpected(std::move(key.error()));
    // Required in both ranges, so the coordinate built below has a non-empty third part.
    if (d.empty()) return fail("d must not be empty");
    // Uses the key returned by the check. Kind 30023 with d "my-post" gives "30023:<key>:my-post";
    // d comes last, so colons inside it do not disturb the first two parts.
    return make_event(kKindDeletion, "", {{"a", std::to_string(kind) + ":" + *key + ":" + d}});
}

}  // namespace korvel::sdk
