/*
 * Turns a CliError into what the caller of the program sees: display text, category word, retry
 * flag and exit status, with a JSON line built from the first three. Those four are separate
 * switches over the error's kind, so a new kind needs a decision in each of them. A Relay error
 * also depends on its HTTP status, and a Network error on its transport failure.
 */
#include "client/error.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "nostr/json.h"

namespace korvel {

namespace {

std::string network_text(const TransportFailure& failure) {
    std::string text = failure.description;
    for (const auto& cause : failure.causes) {
        // A cause the text already contains is left out: "connect failed: refused" with the causes
        // "refused" and "timed out" gives "connect failed: refused: timed out". An empty cause is
        // skipped too, since find matches it at once.
        if (text.find(cause) != std::string::npos) continue;
        text += ": ";
        text += cause;
    }
    return text;
}

}  // namespace

std::string CliError::text() const {
    switch (kind_) {
        case Kind::Relay:
            return "relay error " + std::to_string(status_) + ": " + message_;
        case Kind::Network:
            return "network error: " + network_text(transport_);
        case Kind::Auth:
            return "auth error: " + message_;
        case Kind::Key:
            return "key error: " + message_;
        case Kind::Conflict:
            return "conflict: " + message_;
        case Kind::DeliveryUnknown:
            return "delivery unknown: " + message_;
        case Kind::User:
        case Kind::NotFound:
        case Kind::Other:
            break;
    }
    return message_;
}

const char* CliError::category() const {
    switch (kind_) {
        case Kind::User: return "user_error";
        // Must stay in step with exit_status, where 401 and 403 likewise give the authentication
        // result, 3, and other statuses give 2.
        case Kind::Relay: return status_ == 401 || status_ == 403 ? "auth_error" : "relay_error";
        case Kind::Network: return "network_error";
        case Kind::Auth: return "auth_error";
        case Kind::Key: return "key_error";
        case Kind::Conflict: return "conflict";
        case Kind::NotFound: return "not_found";
        case Kind::DeliveryUnknown: return "delivery_unknown";
        case Kind::Other: break;
    }
    return "error";
}

bool CliError::retryable() const {
    using C = TransportFailure::Class;
    switch (kind_) {
        case Kind::Relay:
            return status_ == 429 || status_ == 502 || status_ == 503 || status_ == 504;
        case Kind::Network:
            // Comes before the class is looked at, so it overrides classes such as Body that would
            // otherwise be retryable.
            if (transport_.repeats) return false;
            switch (transport_.cls) {
                case C::Connect:
                case C::Timeout:
                case C::Send:
                case C::Body:
                case C::Decode:
                    return true;
                case C::Builder:
                case C::Redirect:
                case C::Status:
                case C::Upgrade:
                    return false;
            }
            // The inner switch names every class, so this answers only for a value outside the
            // enum.
            return false;
        default:
            return false;
    }
}

int CliError::exit_status() const {
    switch (kind_) {
        case Kind::User:
        case Kind::NotFound:
            return 1;
        case Kind::Relay:
            return status_ == 401 || status_ == 403 ? 3 : 2;
        case Kind::Network:
        case Kind::DeliveryUnknown:
            return 2;
        case Kind::Auth:
        case Kind::Key:
            return 3;
        case Kind::Conflict:
            return 5;
        case Kind::Other:
            break;
    }
    // Only Other gets here, so 4 marks an error without a more exact kind.
    return 4;
}

std::string CliError::json_line() const {
    nlohmann::json line = {
        {"error", category()},
        {"message", text()},
        {"retryable", retryable()},
    };
    // Messages can carry bytes from anywhere (relay answers, file names);
    // the writer replaces invalid UTF-8 rather than letting it abort the report.
    return nostr::json_compact(line) + "\n";
}

std::string os_error_text(int error) {
    // The text is copied at once, because a later strerror call may overwrite the buffer it
    // returns.
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace korvel
