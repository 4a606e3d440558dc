// Builders of the project event (an owner's named set of repositories), the
// workflow events and the deletion of an addressable event.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/event.h"
#include "sdk/kinds.h"
#include "sdk/sdk_error.h"
#include "sdk/unsigned_event.h"
#include "sdk/uuid.h"

namespace korvel::sdk {

inline constexpr std::size_t kMaxProjectSlugBytes = 1024;
inline constexpr std::size_t kMaxProjectMembers = 64;

// One member repository of a project.
struct ProjectMemberCoord {
    std::string coord;                 // "30617:<owner lower-case hex>:<repo d>"
    std::optional<std::string> relay;  // relay hint

    // "30617:<64 lower-case hex>:<non-empty rest>"; the result has no relay.
    static std::expected<ProjectMemberCoord, SdkError> parse_full(std::string_view text);
    // ["a", coord] or ["a", coord, relay].
    std::vector<std::string> to_tag_parts() const;

    friend bool operator==(const ProjectMemberCoord&, const ProjectMemberCoord&) = default;
};

// The project rules, checked on the complete tag list of every project event.
std::expected<void, SdkError> validate_project_envelope(const nostr::Tags& tags);

std::expected<UnsignedEvent, SdkError> build_project(const std::string& slug,
                                                     const std::optional<std::string>& name,
                                                     const std::optional<std::string>& description,
                                                     const std::vector<ProjectMemberCoord>& members,
                                                     const std::optional<std::string>& channel,
                                                     const std::optional<std::string>& visibility);
// Rewrites a project from a prepared tag list (its other tags kept).
std::expected<UnsignedEvent, SdkError> build_project_with_tags(const std::string& content,
                                                               nostr::Tags tags);

std::expected<UnsignedEvent, SdkError> build_workflow_update(const Uuid& channel_id,
                                                             const Uuid& workflow_id,
                                                             const std::string& definition);
// The same builder under the name the "create" path uses.
inline std::expected<UnsignedEvent, SdkError> build_workflow_def(const Uuid& channel_id,
                                                                 const Uuid& workflow_id,
                                                                 const std::string& definition) {
    return build_workflow_update(channel_id, workflow_id, definition);
}
std::expected<UnsignedEvent, SdkError> build_workflow_delete(const std::string& owner_pubkey,
                                                             const Uuid& workflow_id);
std::expected<UnsignedEvent, SdkError> build_workflow_trigger(const Uuid& workflow_id);
// Kind 46030 when approved, 46031 when denied.
std::expected<UnsignedEvent, SdkError> build_workflow_approval(const std::string& token_hash,
                                                               bool approved,
                                                               const std::string& note);
// Kind 5 with ["a", "<kind>:<pubkey>:<d>"]; the kind must be addressable or replaceable.
std::expected<UnsignedEvent, SdkError> build_delete_addressable(std::uint32_t kind,
                                                                const std::string& pubkey,
                                                                const std::string& d);

}  // namespace korvel::sdk
