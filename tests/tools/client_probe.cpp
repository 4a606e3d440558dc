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
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/event_output.h"
#include "client/client.h"
#include "probe_common.h"

namespace {

using korvel::CliError;

std::expected<korvel::sdk::UnsignedEvent, CliError> unsigned_event(
    const std::vector<std::string>& args) {
    auto event = probe::unsigned_event(args);
    if (event && args.size() > 3) event->created_at = std::stoull(args[3]);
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
        auto pages = client.query_pages(filter, max);
        if (!pages) return std::unexpected(pages.error());
        // The events as the event printer writes them.
        std::string list = "[";
        nostr::JsonWriter out(nostr::drain_into_string, &list);
        bool first = true;
        pages->each_event([&](nostr::JsonValue event) {
            if (!first) out.put(',');
            first = false;
            korvel::cli::write_event(event, korvel::cli::OutputFormat::Json, out);
        });
        out.put(']');
        out.flush();
        return list;
    }
    if (command == "get-authed") return client.get_authed(args.at(0));
    if (command == "get-public") return client.get_public(args.at(0));
    return std::unexpected(CliError::user("unknown probe command: " + command));
}

}  // namespace

int main(int argc, char** argv) {
    return probe::serve(argc, argv, 2, "usage: client_probe COMMAND ARGS...\n", run, "\n");
}
