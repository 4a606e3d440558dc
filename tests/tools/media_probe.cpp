// Drives the media transfers and the WebSocket publish from the end-to-end
// tests until korvel's own upload, media and publishing commands use them.
// The relay, key and auth tag come from KORVEL_RELAY_URL, KORVEL_PRIVATE_KEY
// and KORVEL_AUTH_TAG. Prints the answer on stdout (a downloaded body as raw
// bytes), or the error line on stderr and exits with the error's status.
//
//   media_probe upload PATH
//   media_probe download INPUT
//   media_probe publish KIND [CONTENT [TAGS_JSON]]
//   media_probe sha256 PATH   (a file's hash as sha256sum prints it, for the bench)
#include <cstdio>
#include <string>
#include <vector>

#include "client/client.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/sha256.h"
#include "probe_common.h"

namespace {

using korvel::CliError;

// Read a mebibyte at a time, as sha256sum reads its file.
std::expected<std::string, CliError> file_sha256(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::unexpected(CliError::other("cannot open " + path));
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    nostr::Sha256 hash;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
        hash.update({buffer.data(), got});
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::unexpected(CliError::other("cannot read " + path));
    return nostr::to_hex(hash.finish()) + "  " + path + "\n";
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
    if (command == "sha256") return file_sha256(args.at(0));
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
