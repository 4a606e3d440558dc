// The `feed` group: the user's recent activity feed, newest first.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"

namespace korvel::cli::feed {

struct GetOptions {
    std::optional<std::uint64_t> since;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> types;
};

void register_feed(Group& group);

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);

// The feed query for the own key: "#p", "feed_types" (with --types),
// "limit" (20 by default, at most 50) and "since". User "invalid feed type
// {} — must be one of: {}" for the first piece of --types that is no feed
// type.
std::expected<nlohmann::json, CliError> feed_filter(const GetOptions& options,
                                                    std::string_view own_pubkey);

}  // namespace korvel::cli::feed
