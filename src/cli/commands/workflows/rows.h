// The pure half of the `workflows` group: the rows printed for definitions
// and runs, the run limit, the content of a trigger with inputs and the token
// digest of an approval. Nothing here prints or reaches the relay.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "nostr/json_walk.h"

namespace korvel::cli::workflows {

inline constexpr std::uint32_t kDefaultRunLimit = 20;
inline constexpr std::uint32_t kMaxRunLimit = 100;

// {"content","created_at","pubkey","workflow_id"} of a definition event,
// written from its text; missing or ill-typed values give "" or 0.
void write_workflow_row(nostr::JsonValue event, nostr::JsonWriter& out);

// {"content","created_at","event_id","kind","tags"} of a run event; "tags"
// is written as a tree of it would be ([] when absent).
void write_run_row(nostr::JsonValue event, nostr::JsonWriter& out);

// 20 without --limit, else the smaller of the value and 100.
std::uint32_t run_limit(std::optional<std::uint32_t> limit);

// --inputs as trigger content: one JSON object written compact with every
// object's keys in ascending byte order. User "--inputs is not valid JSON:
// {}" or "--inputs must be a JSON object".
std::expected<std::string, CliError> inputs_content(std::string_view inputs);

// SHA-256 of the token's bytes as typed, 64 lower-case hex digits.
std::string token_digest(std::string_view token);

}  // namespace korvel::cli::workflows
