// Drives the media transfers and the WebSocket publish from the end-to-end
// tests until korvel's own upload, media and publishing commands use them.
// The relay, key and auth tag come from KORVEL_RELAY_URL, KORVEL_PRIVATE_KEY
// and KORVEL_AUTH_TAG. Prints the answer on stdout (a downloaded body as raw
// bytes), or the error line on stderr and exits with the error's status.
//
//   media_probe upload PATH
//   media_probe download INPUT
//   media_probe publish KIND [CONTENT [TAGS_JSON]]
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/client_setup.h"
#include "client/client.h"
#include "client/url.h"
#include "nostr/json.h"

namespace {

using korvel::CliError;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::expected<std::string, CliError> run(const std::string& command,
                                         const std::vector<std::string>& args,
                                         const korvel::KorvelClient& client) {
    if (command == "upload") {
        auto descriptor = client.upload_file(args.at(0));
        if (!descriptor) return std::unexpected(descriptor.error());
        return nostr::json_pretty(korvel::blob_descriptor_json(*descriptor)) + "\n";
    }
    if (command == "download") return client.download_media(args.at(0));
    if (command == "publish") {
        korvel::sdk::UnsignedEvent event;
        event.kind = static_cast<std::uint16_t>(std::stoul(args.at(0)));
        if (args.size() > 1) event.content = args[1];
        if (args.size() > 2) {
            auto tags = nlohmann::json::parse(args[2], nullptr, false);
            if (!tags.is_array()) return std::unexpected(CliError::user("bad tags JSON"));
            event.tags = tags.get<nostr::Tags>();
        }
        auto signed_event = client.sign_event(event);
        if (!signed_event) return std::unexpected(signed_event.error());
        auto answer = client.publish_ephemeral_event(std::move(*signed_event));
        if (!answer) return answer;
        return *answer + "\n";
    }
    return std::unexpected(CliError::user("unknown probe command: " + command));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: media_probe COMMAND ARGS...\n";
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
    std::cout << *result;
    return 0;
}
