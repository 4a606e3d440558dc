#include "cli/commands/write_common.h"

#include "client/client.h"
#include "client/write_reply.h"

namespace korvel::cli {

CliError builder_failed(std::string_view builder, const sdk::SdkError& error) {
    return CliError::other(std::string(builder) + " failed: " + error.text());
}

std::expected<sdk::UnsignedEvent, CliError> built(sdk::BuildResult result,
                                                  std::string_view builder) {
    if (!result) return std::unexpected(builder_failed(builder, result.error()));
    return std::move(*result);
}

std::expected<std::string, CliError> sign_and_submit(const KorvelClient& client,
                                                     const sdk::UnsignedEvent& event) {
    auto signed_event = client.sign_event(event);
    if (!signed_event) return std::unexpected(signed_event.error());
    return client.submit_event(std::move(*signed_event));
}

std::expected<void, CliError> publish_and_print(const KorvelClient& client,
                                                const sdk::UnsignedEvent& event, Output& out) {
    auto answer = sign_and_submit(client, event);
    if (!answer) return std::unexpected(answer.error());
    out.line(normalize_write_response(*answer));
    return {};
}

std::vector<nlohmann::json> events_or_empty(std::string_view body) {
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_array()) return {};
    return parsed.get<std::vector<nlohmann::json>>();
}

}  // namespace korvel::cli
