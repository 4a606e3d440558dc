// The program's single error value. Every handler, validator and relay
// operation fails with exactly one CliError; the frame prints it and turns it
// into the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korvel {

// What went wrong in the HTTP transport, with the chain of underlying causes
// from the outermost to the innermost.
struct TransportFailure {
    enum class Class {
        Connect,   // could not connect (refused, unreachable, DNS, TLS handshake)
        Timeout,   // connect or whole-request time-out
        Send,      // failed while sending the request
        Body,      // failed while reading the request or response body
        Decode,    // the response body could not be decoded
        Builder,   // the request could not be built (bad URL, bad header)
        Redirect,  // following a redirect failed
        Status,    // an HTTP status treated as a transport failure
        Upgrade,   // a protocol upgrade failed
    };
    Class cls = Class::Connect;
    std::string description;
    std::vector<std::string> causes;
    // Asking again would fail the same way (an answer past the body
    // ceiling): neither retried nor reported as retryable.
    bool repeats = false;
};

class CliError {
public:
    enum class Kind { User, Relay, Network, Auth, Key, Conflict, NotFound, DeliveryUnknown, Other };

    static CliError user(std::string message) { return {Kind::User, std::move(message)}; }
    static CliError relay(std::uint16_t status, std::string message) {
        CliError e{Kind::Relay, std::move(message)};
        e.status_ = status;
        return e;
    }
    static CliError network(TransportFailure failure) {
        CliError e{Kind::Network, {}};
        e.transport_ = std::move(failure);
        return e;
    }
    static CliError auth(std::string message) { return {Kind::Auth, std::move(message)}; }
    static CliError key(std::string message) { return {Kind::Key, std::move(message)}; }
    static CliError conflict(std::string message) { return {Kind::Conflict, std::move(message)}; }
    static CliError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
    static CliError delivery_unknown(std::string message) {
        return {Kind::DeliveryUnknown, std::move(message)};
    }
    static CliError other(std::string message) { return {Kind::Other, std::move(message)}; }

    Kind kind() const { return kind_; }
    // The case's own text (not the display form): the message of every case
    // but Network.
    const std::string& message() const { return message_; }
    std::uint16_t status() const { return status_; }
    const TransportFailure& transport() const { return transport_; }

    // The display form: "relay error 403: ...", "network error: ...", ...
    std::string text() const;
    // The category word written as "error" by print_error.
    const char* category() const;
    bool retryable() const;
    int exit_status() const;

    // The one-line compact JSON written on standard error, line feed included.
    std::string json_line() const;

private:
    CliError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    std::uint16_t status_ = 0;
    TransportFailure transport_;
};

// The operating system's text for an errno value, with its number:
// "No such file or directory (os error 2)".
std::string os_error_text(int error);

}  // namespace korvel
