#include "client/write_reply.h"

#include <nlohmann/json.hpp>

#include "nostr/json.h"
#include "nostr/utf8.h"

namespace korvel {

namespace {

using nlohmann::json;

std::optional<json> parse(std::string_view text) {
    auto value = nostr::parse_json(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::optional<std::string> string_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> message_field(const json& value) {
    if (!value.is_object()) return std::nullopt;
    if (value.contains("error")) return string_member(value, "error");
    return string_member(value, "message");
}

bool is_accepted(const json& answer) {
    auto accepted = answer.find("accepted");
    return accepted != answer.end() && accepted->is_boolean() && accepted->get<bool>();
}

// The compact {"accepted","event_id","message"} of a parsed write answer.
std::string normalized(const json& answer) {
    nlohmann::ordered_json reply = {
        {"accepted", is_accepted(answer)},
        {"event_id", string_member(answer, "event_id").value_or("")},
        {"message", string_member(answer, "message").value_or("")},
    };
    return nostr::json_compact(reply);
}

bool is_write_answer(const json& value) {
    return value.is_object() && (value.contains("event_id") || value.contains("accepted"));
}

}  // namespace

std::optional<std::string> extract_relay_message_field(std::string_view body) {
    auto value = parse(body);
    if (!value) return std::nullopt;
    return message_field(*value);
}

std::string relay_error_message(std::string_view body) {
    auto value = parse(body);
    if (value && value->is_object() && (value->contains("error") || value->contains("message"))) {
        if (auto message = message_field(*value)) return *message;
    }
    return std::string(body);
}

std::optional<std::string> extract_relay_response_field(std::string_view body,
                                                        std::string_view field) {
    constexpr std::string_view kPrefix = "response:";
    auto value = parse(body);
    if (!value || !value->is_object()) return std::nullopt;
    auto message = string_member(*value, "message");
    if (!message || !message->starts_with(kPrefix)) return std::nullopt;
    auto inner = parse(std::string_view(*message).substr(kPrefix.size()));
    if (!inner || !inner->is_object()) return std::nullopt;
    return string_member(*inner, std::string(field).c_str());
}

std::string normalize_write_response(std::string_view body) {
    auto value = parse(body);
    if (!value || !is_write_answer(*value)) return std::string(body);
    return normalized(*value);
}

std::string create_response_line(std::string_view body, std::string_view key,
                                 std::string_view value) {
    json answer = parse(body).value_or(json::object());
    if (answer.is_object() && is_accepted(answer)) answer[std::string(key)] = std::string(value);
    return nostr::json_compact(answer) + "\n";
}

std::expected<std::string, CliError> parse_write_response(std::string_view body,
                                                          std::string_view conflict_text) {
    auto answer = nostr::parse_json(body);
    if (!answer) {
        return std::unexpected(CliError::other("relay response is not JSON: " + answer.error() +
                                               " (" + std::string(body) + ")"));
    }
    bool accepted = false;
    std::string message;
    if (answer->is_object()) {
        accepted = is_accepted(*answer);
        message = string_member(*answer, "message").value_or("");
    }
    if (!accepted) return std::unexpected(CliError::other("relay rejected event: " + message));
    if (message == "duplicate" || message.starts_with("duplicate:")) {
        return std::unexpected(CliError::conflict(std::string(conflict_text)));
    }
    return is_write_answer(*answer) ? normalized(*answer) : std::string(body);
}

}  // namespace korvel
