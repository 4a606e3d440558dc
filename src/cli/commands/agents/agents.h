// The `agents` group: drafts of managed agents sent to the owner for review,
// identity archive and unarchive requests, and the relay's verified
// archived-identities snapshot. Every verb prints one compact JSON line; the
// top-level --format does not change it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/registry.h"
#include "client/error.h"
#include "nostr/hash.h"
#include "nostr/json_walk.h"
#include "sdk/identity.h"

namespace korvel::cli::agents {

enum class RespondTo { OwnerOnly, Anyone };

struct DraftCreateOptions {
    std::string channel;
    std::string display_name;
    std::string system_prompt;  // "-" reads standard input
};

struct DraftUpdateOptions {
    std::string channel;
    std::string agent_name;
    std::optional<std::string> display_name;
    std::optional<std::string> system_prompt;  // "-" reads standard input
    std::optional<std::string> runtime;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<RespondTo> respond_to;
};

struct ArchiveOptions {
    std::string target_pubkey;
    std::optional<std::string> reason;
    std::optional<std::string> replaced_by;
    std::optional<std::string> content;  // taken literally; empty when absent
};

struct UnarchiveOptions {
    std::string target_pubkey;
    std::optional<std::string> reason;
    std::optional<std::string> content;
};

struct ArchivedOptions {};

void register_agents(Group& group);

std::expected<void, CliError> run_draft_create(const DraftCreateOptions& options,
                                               KorvelClient& client, const RunContext& ctx);
std::expected<void, CliError> run_draft_update(const DraftUpdateOptions& options,
                                               KorvelClient& client, const RunContext& ctx);
std::expected<void, CliError> run_archive(const ArchiveOptions& options, KorvelClient& client,
                                          const RunContext& ctx);
std::expected<void, CliError> run_unarchive(const UnarchiveOptions& options, KorvelClient& client,
                                            const RunContext& ctx);
std::expected<void, CliError> run_archived(const ArchivedOptions& options, KorvelClient& client,
                                           const RunContext& ctx);

// The owner's key from element 1 of the configured auth tag: Auth "agent
// draft requests require KORVEL_AUTH_TAG" without one, Auth "invalid owner
// attestation: {}" when it is not a public key.
std::expected<nostr::Bytes32, CliError> require_owner(const KorvelClient& client);

// The attestation of the one well-formed "auth" tag among a profile's tags
// that names `owner` (64 hex digits, compared ignoring case): label, owner,
// conditions, signature as stored; nothing otherwise.
std::optional<sdk::AuthTagStrings> extract_owner_auth_tag(nostr::JsonValue tags,
                                                          std::string_view owner);

// The relay's publication answer with the draft's fields set: request_id,
// action, saved false and the fixed message. A value that is not an object
// is returned as it is; Other "invalid relay response: {}" for one that is
// not JSON.
std::expected<std::string, CliError> draft_answer(std::string_view published,
                                                  std::string_view request_id,
                                                  std::string_view action);

}  // namespace korvel::cli::agents
