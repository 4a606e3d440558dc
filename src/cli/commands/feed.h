// The `feed` group: the user's recent activity feed, newest first.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/legacy_group.h"
#include "cli/output.h"
#include "client/error.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::feed {

struct Get {
    std::optional<std::uint64_t> since;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> types;
};

using FeedCmd = std::variant<Get>;

void register_feed(Registrar<FeedCmd>& group);

std::expected<void, CliError> dispatch(const FeedCmd& command, KorvelClient& client,
                                       OutputFormat format, Output& out);

// The feed query for the own key: "#p", "feed_types" (with --types),
// "limit" (20 by default, at most 50) and "since". User "invalid feed type
// {} — must be one of: {}" for the first piece of --types that is no feed
// type.
std::expected<nlohmann::json, CliError> feed_filter(const Get& options,
                                                    std::string_view own_pubkey);

// Newest first by "created_at" (a non-negative integer; anything else counts
// as 0); entries with equal keys keep their order.
void order_newest_first(std::vector<nlohmann::json>& entries);

// What `feed get` prints for the relay's answer, without the line feed.
std::string feed_output(std::string_view body, OutputFormat format);

}  // namespace korvel::cli::feed
