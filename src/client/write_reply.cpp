#include "client/write_reply.h"

#include <array>

#include "nostr/json_walk.h"
#include "nostr/utf8.h"

namespace korvel {

namespace {

// The members of a write answer that are read, each the last of its name.
struct Answer {
    bool json = false;  // the body is JSON at all
    nostr::JsonValue value;
    nostr::JsonValue accepted;
    nostr::JsonValue event_id;
    nostr::JsonValue message;
    nostr::JsonValue error;
    bool has_accepted = false;
    bool has_event_id = false;
    bool has_error = false;
    bool has_message = false;
};

Answer read_answer(std::string_view body) {
    Answer answer;
    auto value = nostr::check_json(body);
    if (!value) return answer;
    answer.json = true;
    answer.value = *value;
    value->each_member([&answer](std::string_view name, nostr::JsonValue member) {
        if (name == "accepted") {
            answer.accepted = member;
            answer.has_accepted = true;
        } else if (name == "event_id") {
            answer.event_id = member;
            answer.has_event_id = true;
        } else if (name == "message") {
            answer.message = member;
            answer.has_message = true;
        } else if (name == "error") {
            answer.error = member;
            answer.has_error = true;
        }
    });
    return answer;
}

std::optional<std::string> message_field(const Answer& answer) {
    if (!answer.value.is_object()) return std::nullopt;
    if (answer.has_error) return answer.error.string();
    return answer.message.string();
}

bool is_accepted(const Answer& answer) {
    return answer.accepted.is_true();
}

// The compact {"accepted","event_id","message"} of a write answer.
std::string normalized(const Answer& answer) {
    std::string text = is_accepted(answer) ? R"({"accepted":true,"event_id":)"
                                           : R"({"accepted":false,"event_id":)";
    nostr::JsonWriter out(nostr::drain_into_string, &text);
    std::string scratch;
    nostr::write_json_string(answer.event_id.string(scratch), out);
    out.put(",\"message\":");
    nostr::write_json_string(answer.message.string(scratch), out);
    out.put('}');
    out.flush();
    return text;
}

bool is_write_answer(const Answer& answer) {
    return answer.value.is_object() && (answer.has_event_id || answer.has_accepted);
}

// A body as shown in a message: its invalid UTF-8 replaced.
std::string shown(std::string_view body) {
    return nostr::lossy_utf8(body);
}

}  // namespace

std::optional<std::string> extract_relay_message_field(std::string_view body) {
    return message_field(read_answer(body));
}

std::string relay_error_message(std::string_view body) {
    const Answer answer = read_answer(body);
    if (answer.value.is_object() && (answer.has_error || answer.has_message)) {
        if (auto message = message_field(answer)) return *message;
    }
    return shown(body);
}

std::optional<std::string> extract_relay_response_field(std::string_view body,
                                                        std::string_view field) {
    constexpr std::string_view kPrefix = "response:";
    const Answer answer = read_answer(body);
    if (!answer.value.is_object()) return std::nullopt;
    auto message = answer.message.string();
    if (!message || !message->starts_with(kPrefix)) return std::nullopt;
    auto inner = nostr::check_json(std::string_view(*message).substr(kPrefix.size()));
    if (!inner || !inner->is_object()) return std::nullopt;
    return inner->member(field).string();
}

std::string normalize_write_response(std::string_view body) {
    const Answer answer = read_answer(body);
    if (!is_write_answer(answer)) return shown(body);
    return normalized(answer);
}

std::string create_response_line(std::string_view body, std::string_view key,
                                 std::string_view value) {
    const Answer answer = read_answer(body);
    std::string line;
    nostr::JsonWriter out(nostr::drain_into_string, &line);
    const std::string member = nostr::json_string_text(value);
    if (!answer.json) {
        out.put("{}");
    } else if (answer.value.is_object() && is_accepted(answer)) {
        const std::array<nostr::JsonMember, 1> set{{{key, member}}};
        nostr::write_json_object(answer.value, set, {}, out);
    } else {
        nostr::write_json(answer.value, out);
    }
    out.put('\n');
    out.flush();
    return line;
}

std::expected<WriteVerdict, CliError> read_write_verdict(std::string_view body) {
    auto value = nostr::check_json(body);
    if (!value) {
        return std::unexpected(CliError::other("relay response is not JSON: " + value.error() +
                                               " (" + shown(body) + ")"));
    }
    const Answer answer = read_answer(body);
    WriteVerdict verdict;
    if (answer.value.is_object()) {
        verdict.accepted = is_accepted(answer);
        verdict.message = answer.message.string().value_or("");
    }
    return verdict;
}

std::expected<std::string, CliError> parse_write_response(std::string_view body,
                                                          std::string_view conflict_text) {
    auto verdict = read_write_verdict(body);
    if (!verdict) return std::unexpected(verdict.error());
    if (!verdict->accepted)
        return std::unexpected(CliError::other("relay rejected event: " + verdict->message));
    if (verdict->message == "duplicate" || verdict->message.starts_with("duplicate:")) {
        return std::unexpected(CliError::conflict(std::string(conflict_text)));
    }
    const Answer answer = read_answer(body);
    return is_write_answer(answer) ? normalized(answer) : shown(body);
}

std::expected<void, CliError> check_write_accepted(std::string_view body) {
    const Answer answer = read_answer(body);
    if (!is_write_answer(answer) || is_accepted(answer)) return {};
    return std::unexpected(
        CliError::other("relay rejected event: " + answer.message.string().value_or("")));
}

}  // namespace korvel
