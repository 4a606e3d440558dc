/*
 * Turns SDK errors into CLI errors and carries built events through signing and submission to
 * printed output. The publish functions all go through sign_and_submit and differ in how they
 * treat the answer body. Each returns the first error it meets and then prints nothing.
 */
#include "cli/publish.h"

#include "client/client.h"
#include "client/write_reply.h"

namespace korvel::cli {

CliError sdk_error(const sdk::SdkError& error) {
    if (error.kind() == sdk::SdkError::Kind::InvalidInput) return CliError::user(error.detail());
    return CliError::other(error.text());
}

// Ignores the error's kind: even InvalidInput comes out as Other here, unlike in sdk_error.
CliError builder_failed(std::string_view builder, const sdk::SdkError& error) {
    return CliError::other(std::string(builder) + " failed: " + error.text());
}

CliError builder_refused(std::string_view what, const sdk::SdkError& error) {
    return CliError::user("invalid " + std::string(what) + ": " + error.text());
}

std::expected<sdk::UnsignedEvent, CliError> built(sdk::BuildResult result,
                                                  std::string_view builder) {
    if (!result) return std::unexpected(builder_failed(builder, result.error()));
    return std::move(*result);
}

std::expected<std::string, CliError> sign_and_submit(const KorvelClient& client,
                                                     sdk::UnsignedEvent event) {
    auto signed_event = client.sign_event(std::move(event));
    // A signing failure ends here, so nothing is submitted.
    if (!signed_event) return std::unexpected(signed_event.error());
    return client.submit_event(std::move(*signed_event));
}

std::expected<void, CliError> publish_and_print(const KorvelClient& client,
                                                sdk::UnsignedEvent event, Output& out) {
    auto answer = sign_and_submit(client, std::move(event));
    if (!answer) return std::unexpected(answer.error());
    // The body cannot make this fail; only signing or submitting can, whereas publish_or_conflict
    // also judges the body.
    out.line(normalize_write_response(*answer));
    return {};
}

std::expected<void, CliError> publish_built(const KorvelClient& client, sdk::BuildResult result,
                                            std::string_view builder, Output& out) {
    if (!result) return std::unexpected(builder_failed(builder, result.error()));
    return publish_and_print(client, std::move(*result), out);
}

std::expected<void, CliError> publish_with_key(const KorvelClient& client,
                                               const sdk::UnsignedEvent& event,
                                               std::string_view key, std::string_view value,
                                               Output& out) {
    // Passing the const reference copies the event, so the caller's own stays whole after signing.
    auto answer = sign_and_submit(client, event);
    if (!answer) return std::unexpected(answer.error());
    // Uses write, not line, because create_response_line already returns the whole line.
    out.write(create_response_line(*answer, key, value));
    return {};
}

std::expected<void, CliError> publish_or_conflict(const KorvelClient& client,
                                                  const sdk::UnsignedEvent& event,
                                                  std::string_view conflict_text, Output& out) {
    auto answer = sign_and_submit(client, event);
    if (!answer) return std::unexpected(answer.error());
    // The parse decides the outcome: a body it rejects becomes the returned error, and only an
    // accepted one is printed.
    auto checked = parse_write_response(*answer, conflict_text);
    if (!checked) return std::unexpected(checked.error());
    out.line(*checked);
    return {};
}

}  // namespace korvel::cli
