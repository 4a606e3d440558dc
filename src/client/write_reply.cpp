#include "client/write_reply.h"

#include <nlohmann/json.hpp>

#include "nostr/json.h"
#include "nostr/utf8.h"

namespace korvel {

namespace {

using nlohmann::json;

std::optional<json> parse(std::string_view text) {
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::string> string_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::string> extract_relay_message_field(std::string_view body) {
    auto value = parse(body);
    if (!value || !value->is_object()) return std::nullopt;
    if (value->contains("error")) return string_member(*value, "error");
    return string_member(*value, "message");
}

std::string relay_error_message(std::string_view body) {
    auto value = parse(body);
    if (value && value->is_object() && (value->contains("error") || value->contains("message"))) {
        if (auto message = extract_relay_message_field(body)) return *message;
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
    if (!value || !value->is_object() ||
        (!value->contains("event_id") && !value->contains("accepted"))) {
        return std::string(body);
    }
    auto accepted = value->find("accepted");
    nlohmann::ordered_json reply = {
        {"accepted", accepted != value->end() && accepted->is_boolean() && accepted->get<bool>()},
        {"event_id", string_member(*value, "event_id").value_or("")},
        {"message", string_member(*value, "message").value_or("")},
    };
    return nostr::json_compact(reply);
}

std::string create_response_line(std::string_view body, std::string_view key,
                                 std::string_view value) {
    json answer = parse(body).value_or(json::object());
    if (answer.is_object()) {
        auto accepted = answer.find("accepted");
        if (accepted != answer.end() && accepted->is_boolean() && accepted->get<bool>()) {
            answer[std::string(key)] = std::string(value);
        }
    }
    return nostr::json_compact(answer) + "\n";
}

void print_create_response(std::ostream& out, std::string_view body, std::string_view key,
                           std::string_view value) {
    out << create_response_line(body, key, value);
}

}  // namespace korvel
