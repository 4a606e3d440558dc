#include "cli/commands/workflows/rows.h"

#include "client/event_readers.h"
#include "nostr/hash.h"
#include "nostr/hex.h"
#include "nostr/json.h"

namespace korvel::cli::workflows {

nlohmann::json workflow_row(const nlohmann::json& event) {
    return {
        {"content", string_field(event, "content")},
        {"created_at", integer_field(event, "created_at")},
        {"pubkey", string_field(event, "pubkey")},
        {"workflow_id", extract_d_tag(event)},
    };
}

nlohmann::json run_row(const nlohmann::json& event) {
    nlohmann::json tags = nlohmann::json::array();
    if (event.is_object()) {
        if (auto found = event.find("tags"); found != event.end()) tags = *found;
    }
    return {
        {"content", string_field(event, "content")},
        {"created_at", integer_field(event, "created_at")},
        {"event_id", string_field(event, "id")},
        {"kind", integer_field(event, "kind")},
        {"tags", std::move(tags)},
    };
}

std::uint32_t run_limit(std::optional<std::uint32_t> limit) {
    if (!limit) return kDefaultRunLimit;
    return *limit < kMaxRunLimit ? *limit : kMaxRunLimit;
}

std::expected<std::string, CliError> inputs_content(std::string_view inputs) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(inputs);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(
            CliError::user("--inputs is not valid JSON: " + std::string(error.what())));
    }
    if (!value.is_object())
        return std::unexpected(CliError::user("--inputs must be a JSON object"));
    // nlohmann::json keeps object members sorted by name.
    return nostr::json_compact(value);
}

std::string token_digest(std::string_view token) {
    return nostr::to_hex(nostr::sha256(token));
}

}  // namespace korvel::cli::workflows
