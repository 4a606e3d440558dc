/*
 * Strips the given secrets from a broker reply in place. redact sends the message through
 * redact_text and the data through redact_json, which walks arrays and objects down to their
 * strings and hands those to redact_text too. Numbers, booleans and nulls pass through unchanged.
 */
#include "broker/redact.h"

#include <string>

namespace korvel::broker {

namespace {

using nlohmann::json;
using Secrets = std::span<const std::string_view>;

bool holds_secret(std::string_view text, Secrets secrets) {
    for (std::string_view secret : secrets) {
        if (!secret.empty() && text.find(secret) != std::string_view::npos) return true;
    }
    return false;
}

void redact_text(std::string& text, Secrets secrets) {
    for (std::string_view secret : secrets) {
        if (secret.empty()) continue;
        // The search resumes past the marker just written, so a secret such as "red", which occurs
        // inside it, is not found there again and the loop ends.
        for (auto at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kRedacted.size())) {
            text.replace(at, secret.size(), kRedacted);
        }
    }
}

// The reply was read with its nesting bounded, so the recursion is too.
void redact_json(json& value, Secrets secrets) {
    if (value.is_string()) {
        redact_text(value.get_ref<std::string&>(), secrets);
    } else if (value.is_array()) {
        for (json& element : value) redact_json(element, secrets);
    } else if (value.is_object()) {
        bool keys_hold_secret = false;
        for (auto& [key, member] : value.items()) {
            redact_json(member, secrets);
            keys_hold_secret = keys_hold_secret || holds_secret(key, secrets);
        }
        if (!keys_hold_secret) return;
        // Keys cannot be changed in place, so the object is rebuilt; if two keys redact to one
        // name, the later member's value stays.
        json renamed = json::object();
        for (auto& [key, member] : value.items()) {
            std::string name = key;
            redact_text(name, secrets);
            renamed[name] = std::move(member);
        }
        value = std::move(renamed);
    }
}

}  // namespace

void redact(BrokerResponse& reply, std::span<const std::string_view> secrets) {
    redact_text(reply.message, secrets);
    redact_json(reply.data, secrets);
}

}  // namespace korvel::broker
