// Drives KorvelClient from the end-to-end tests: one operation per run, the
// relay, key and auth tag taken from KORVEL_RELAY_URL, KORVEL_PRIVATE_KEY and
// KORVEL_AUTH_TAG. Prints the answer on stdout, or the error line on stderr
// and exits with the error's status.
//
//   client_probe submit KIND [CONTENT [TAGS_JSON [CREATED_AT]]]
//   client_probe sign KIND [CONTENT [TAGS_JSON]]
//   client_probe query FILTERS_JSON_ARRAY
//   client_probe pages FILTER_JSON [MAX]
//   client_probe get-authed PATH
//   client_probe get-public PATH
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/client_setup.h"
#include "client/client.h"
#include "client/url.h"

namespace {

using korvel::CliError;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::expected<korvel::sdk::UnsignedEvent, CliError> unsigned_event(
    const std::vector<std::string>& args) {
    korvel::sdk::UnsignedEvent event;
    event.kind = static_cast<std::uint16_t>(std::stoul(args.at(0)));
    if (args.size() > 1) event.content = args[1];
    if (args.size() > 2) {
        auto tags = nlohmann::json::parse(args[2], nullptr, false);
        if (!tags.is_array()) return std::unexpected(CliError::user("bad tags JSON"));
        event.tags = tags.get<nostr::Tags>();
    }
    if (args.size() > 3) event.created_at = std::stoull(args[3]);
    return event;
}

std::expected<std::string, CliError> run(const std::string& command,
                                         const std::vector<std::string>& args,
                                         const korvel::KorvelClient& client) {
    if (command == "submit" || command == "sign") {
        auto event = unsigned_event(args);
        if (!event) return std::unexpected(event.error());
        auto signed_event = client.sign_event(*event);
        if (!signed_event) return std::unexpected(signed_event.error());
        if (command == "sign") return nostr::to_json(*signed_event);
        auto answer = client.submit_event(*signed_event);
        if (!answer) return answer;
        return korvel::normalize_write_response(*answer);
    }
    if (command == "query") {
        auto filters = nlohmann::json::parse(args.at(0), nullptr, false);
        if (!filters.is_array()) return std::unexpected(CliError::user("bad filters JSON"));
        return client.query_multi(filters.get<std::vector<nlohmann::json>>());
    }
    if (command == "pages") {
        auto filter = nlohmann::json::parse(args.at(0), nullptr, false);
        std::optional<std::uint32_t> max;
        if (args.size() > 1) max = static_cast<std::uint32_t>(std::stoul(args[1]));
        auto events = client.query_pages(filter, max);
        if (!events) return std::unexpected(events.error());
        return korvel::normalize_events(*events);
    }
    if (command == "get-authed") return client.get_authed(args.at(0));
    if (command == "get-public") return client.get_public(args.at(0));
    return std::unexpected(CliError::user("unknown probe command: " + command));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: client_probe COMMAND ARGS...\n";
        return 1;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    std::string relay = korvel::normalize_relay_url(env("KORVEL_RELAY_URL").value_or(""));
    auto client =
        korvel::cli::setup_client(relay, env("KORVEL_PRIVATE_KEY"), env("KORVEL_AUTH_TAG"));
    std::expected<std::string, CliError> result =
        client ? run(argv[1], args, *client) : std::unexpected(client.error());
    if (!result) {
        std::cerr << result.error().json_line();
        return result.error().exit_status();
    }
    std::cout << *result << '\n';
    return 0;
}
