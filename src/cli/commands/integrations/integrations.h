// The `integrations` group: list, read and propose through the owner's
// enabled integrations, by way of the desktop application's local broker.
// Local verbs: no key, no relay. Each opens a broker session with the
// scoped grant from the environment, then sends its own request under it
// and prints the reply's data.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "broker/protocol.h"
#include "broker/transport.h"
#include "cli/registry.h"
#include "client/error.h"

namespace korvel::cli::integrations {

inline constexpr std::size_t kMaxObjectArgBytes = 16'384;
inline constexpr std::size_t kMaxEnvBytes = 512;
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 128;

struct ListOptions {};

struct ReadOptions {
    std::string id;
    std::optional<std::string> transport;
    std::string action;
    std::optional<std::uint16_t> version;
    std::string arguments;
};

struct ProposeOptions {
    std::string id;
    std::string action;
    std::optional<std::uint16_t> version;
    std::string arguments;
    std::string idempotency_key;
    std::string base_revisions;
};

void register_integrations(Group& group);

std::expected<void, CliError> run_list(const ListOptions& options, const RunContext& ctx);
std::expected<void, CliError> run_read(const ReadOptions& options, const RunContext& ctx);
std::expected<void, CliError> run_propose(const ProposeOptions& options, const RunContext& ctx);

// The params of each request, keys in ascending byte order. Option errors
// (User) come from here, before the environment is looked at.
std::expected<nlohmann::json, CliError> read_params(const ReadOptions& options);
std::expected<nlohmann::json, CliError> propose_params(const ProposeOptions& options);

// The option's text as a JSON object: User "{name} exceeds 16 KB" over
// 16,384 bytes, User "{name} must be a JSON object" for anything else.
std::expected<nlohmann::json, CliError> parse_object_arg(std::string_view text,
                                                         std::string_view name);

// The variable's value when set, UTF-8 and 1 to 512 bytes; Auth "{name} is
// required. Run this command from a Korvel-managed agent session." otherwise.
std::expected<std::string, CliError> required_env(const EnvLookup& env, const std::string& name);

// One request and its reply: the reply when its version is 1, its id is the
// request's and it is ok; Other with the broker's message when it is not ok,
// Other with the exchange's text for every other failure. The token the
// request carried, and `earlier_token` (one an earlier request of the
// command carried), are redacted from the message and the data.
std::expected<broker::BrokerResponse, CliError> exchange(const std::string& endpoint,
                                                         broker::BrokerAction action,
                                                         broker::BrokerAuth auth,
                                                         nlohmann::json params,
                                                         const broker::ExchangeLimits& limits = {},
                                                         std::string_view earlier_token = {});

// The whole command after its params: the environment, the session, the
// request; prints the reply's data.
std::expected<void, CliError> run_integration(broker::BrokerAction action, nlohmann::json params,
                                              const RunContext& ctx,
                                              const broker::ExchangeLimits& limits = {});

}  // namespace korvel::cli::integrations
