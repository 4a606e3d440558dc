/*
 * Sorts the relay's answer to a write into success, rejection or conflict. The body must parse as
 * JSON, then be accepted, and only then is its message tested for a duplicate, so a rejected
 * duplicate is reported as a rejection.
 */
#include "cli/write_answer.h"

#include <nlohmann/json.hpp>

#include "client/write_reply.h"

namespace korvel::cli {

std::expected<std::string, CliError> parse_write_response(std::string_view body,
                                                          std::string_view conflict_text) {
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(
            CliError::other("relay response is not JSON: " + std::string(error.what()) + " (" +
                            std::string(body) + ")"));
    }
    // Defaults for a missing or wrongly typed member: without a boolean "accepted" the write
    // counts as rejected, and without a string "message" the error ends empty.
    bool accepted = false;
    std::string message;
    if (answer.is_object()) {
        if (auto it = answer.find("accepted"); it != answer.end() && it->is_boolean())
            accepted = it->get<bool>();
        if (auto it = answer.find("message"); it != answer.end() && it->is_string())
            message = it->get<std::string>();
    }
    if (!accepted) return std::unexpected(CliError::other("relay rejected event: " + message));
    if (message == "duplicate" || message.starts_with("duplicate:")) {
        return std::unexpected(CliError::conflict(std::string(conflict_text)));
    }
    return normalize_write_response(body);
}

}  // namespace korvel::cli
