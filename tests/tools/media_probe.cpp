// Drives the media transfers and the WebSocket publish from the end-to-end
// tests until korvel's own upload, media and publishing commands use them.
// The relay, key and auth tag come from KORVEL_RELAY_URL, KORVEL_PRIVATE_KEY
// and KORVEL_AUTH_TAG. Prints the answer on stdout (a downloaded body as raw
// bytes), or the error line on stderr and exits with the error's status.
//
//   media_probe upload PATH
//   media_probe download INPUT
//   media_probe publish KIND [CONTENT [TAGS_JSON]]
#include <string>
#include <vector>

#include "client/client.h"
#include "nostr/json.h"
#include "probe_common.h"

namespace {

using korvel::CliError;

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
        auto event = probe::unsigned_event(args);
        if (!event) return std::unexpected(event.error());
        auto signed_event = client.sign_event(*event);
        if (!signed_event) return std::unexpected(signed_event.error());
        auto answer = client.publish_ephemeral_event(std::move(*signed_event));
        if (!answer) return answer;
        return *answer + "\n";
    }
    return std::unexpected(CliError::user("unknown probe command: " + command));
}

}  // namespace

int main(int argc, char** argv) {
    return probe::serve(argc, argv, 3, "usage: media_probe COMMAND ARGS...\n", run, "");
}
