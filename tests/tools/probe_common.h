// What the end-to-end probes share: the relay, key and auth tag from the
// environment, an unsigned event from the command line, and one printed
// answer or error line with the error's exit status.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/client_setup.h"
#include "client/client.h"
#include "client/url.h"

namespace probe {

inline std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// KIND [CONTENT [TAGS_JSON]]; anything after the tags is the caller's.
inline std::expected<korvel::sdk::UnsignedEvent, korvel::CliError> unsigned_event(
    const std::vector<std::string>& args) {
    korvel::sdk::UnsignedEvent event;
    event.kind = static_cast<std::uint16_t>(std::stoul(args.at(0)));
    if (args.size() > 1) event.content = args[1];
    if (args.size() > 2) {
        auto tags = nlohmann::json::parse(args[2], nullptr, false);
        if (!tags.is_array()) return std::unexpected(korvel::CliError::user("bad tags JSON"));
        event.tags = tags.get<nostr::Tags>();
    }
    return event;
}

// One operation: the command word, its arguments, the client set up.
using Operation = std::function<std::expected<std::string, korvel::CliError>(
    const std::string&, const std::vector<std::string>&, const korvel::KorvelClient&)>;

// Sets the client up from KORVEL_RELAY_URL, KORVEL_PRIVATE_KEY and
// KORVEL_AUTH_TAG (waiting no back-off when PROBE_NO_BACKOFF is set), runs
// the operation named by argv[1] and prints the answer followed by `ending`
// on stdout, or the error line on stderr. Fewer than `min_argc` arguments
// print `usage` and exit 1.
inline int serve(int argc, char** argv, int min_argc, std::string_view usage, const Operation& run,
                 std::string_view ending) {
    if (argc < min_argc) {
        std::cerr << usage;
        return 1;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    std::string relay = korvel::normalize_relay_url(env("KORVEL_RELAY_URL").value_or(""));
    auto client =
        korvel::cli::setup_client(relay, env("KORVEL_PRIVATE_KEY"), env("KORVEL_AUTH_TAG"));
    // Tests about what ends an attempt need not wait out the back-off.
    if (client && env("PROBE_NO_BACKOFF")) client->set_sleeper([](std::chrono::nanoseconds) {});
    std::expected<std::string, korvel::CliError> result =
        client ? run(argv[1], args, *client) : std::unexpected(client.error());
    if (!result) {
        std::cerr << result.error().json_line();
        return result.error().exit_status();
    }
    std::cout << *result << ending;
    return 0;
}

}  // namespace probe
