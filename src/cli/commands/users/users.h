// The `users` group: look up profiles (by key, by name, or an owner's agents
// with their owner verification), rewrite the caller's profile, read
// presence, announce presence over the WebSocket and set the status line.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::users {

struct GetOptions {
    std::vector<std::string> pubkeys;
    std::optional<std::string> name;
    std::optional<std::string> owner;
};

struct SetProfileOptions {
    std::optional<std::string> name;
    std::optional<std::string> avatar;
    std::optional<std::string> about;
    std::optional<std::string> nip05;
};

struct PresenceOptions {
    std::string pubkeys;  // comma-separated
};

enum class PresenceStatus { Online, Away, Offline };

struct SetPresenceOptions {
    PresenceStatus status = PresenceStatus::Online;
};

struct SetStatusOptions {
    std::optional<std::string> text;
    std::optional<std::string> emoji;
    bool clear = false;
};

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_set_profile(const SetProfileOptions& options,
                                              KorvelClient& client, const RunContext& ctx);
std::expected<void, CliError> run_presence(const PresenceOptions& options, KorvelClient& client,
                                           const RunContext& ctx);
std::expected<void, CliError> run_set_presence(const SetPresenceOptions& options,
                                               KorvelClient& client, const RunContext& ctx);
std::expected<void, CliError> run_set_status(const SetStatusOptions& options, KorvelClient& client,
                                             const RunContext& ctx);

// Declares the verbs with their options and help, each bound to its run
// function.
void register_users(Group& group);

}  // namespace korvel::cli::users
