// The two broker exchanges of an integration command and the environment
// they take their credentials from.
#include "broker/redact.h"
#include "cli/commands/integrations/integrations.h"
#include "cli/output.h"
#include "nostr/json.h"
#include "nostr/random.h"
#include "nostr/utf8.h"

namespace korvel::cli::integrations {

namespace {

using broker::BrokerAction;

constexpr const char* kEndpointVar = "KORVEL_LANTERNWEAVER_BROKER_ENDPOINT";
constexpr const char* kGrantIdVar = "KORVEL_LANTERNWEAVER_GRANT_ID";
constexpr const char* kGrantTokenVar = "KORVEL_LANTERNWEAVER_GRANT_TOKEN";
constexpr const char* kChannelIdVar = "KORVEL_LANTERNWEAVER_CHANNEL_ID";
constexpr const char* kChannelTypeVar = "KORVEL_LANTERNWEAVER_CHANNEL_TYPE";

// Set and UTF-8 (an empty value counts); absent otherwise.
std::optional<std::string> optional_env(const EnvLookup& env, const std::string& name) {
    auto value = env(name);
    if (!value || !nostr::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// The token the request carries.
std::string_view token_of(const broker::BrokerAuth& auth) {
    return std::visit([](const auto& form) { return std::string_view(form.token); }, auth);
}

// A credential kept for the whole command, wiped when it goes.
struct Secret {
    std::string text;
    explicit Secret(std::string secret) : text(std::move(secret)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { broker::wipe(text); }
};

sdk::Uuid fresh_request_id() {
    // uuid_v4 writes a valid UUID, which parses back.
    return *sdk::Uuid::parse(nostr::uuid_v4());
}

}  // namespace

std::expected<std::string, CliError> required_env(const EnvLookup& env, const std::string& name) {
    auto value = env(name);
    if (!value || value->empty() || value->size() > kMaxEnvBytes || !nostr::is_valid_utf8(*value)) {
        if (value) broker::wipe(*value);
        return std::unexpected(CliError::auth(
            name + " is required. Run this command from a Korvel-managed agent session."));
    }
    return std::move(*value);
}

std::expected<broker::BrokerResponse, CliError> exchange(
    const std::string& endpoint, BrokerAction action, broker::BrokerAuth auth,
    nlohmann::json params, const broker::ExchangeLimits& limits, std::string_view earlier_token) {
    broker::BrokerRequest request{broker::kProtocolVersion, fresh_request_id(), action,
                                  std::move(auth), std::move(params)};
    auto reply = broker::exchange_broker_request(endpoint, request, limits);
    if (!reply) return std::unexpected(CliError::other(reply.error().text));
    // Version and id first: the "ok" of another request's reply means nothing.
    if (reply->version != broker::kProtocolVersion || reply->request_id != request.request_id) {
        return std::unexpected(CliError::other("the local broker returned a mismatched response"));
    }
    // Whatever the broker says is shown: as the error or as the output.
    const std::string_view secrets[] = {token_of(request.auth), earlier_token};
    broker::redact(*reply, secrets);
    if (!reply->ok) return std::unexpected(CliError::other(reply->message));
    return std::move(*reply);
}

std::expected<void, CliError> run_integration(BrokerAction action, nlohmann::json params,
                                              const RunContext& ctx,
                                              const broker::ExchangeLimits& limits) {
    auto endpoint = required_env(ctx.env, kEndpointVar);
    if (!endpoint) return std::unexpected(endpoint.error());
    auto grant_text = required_env(ctx.env, kGrantIdVar);
    if (!grant_text) return std::unexpected(grant_text.error());
    auto grant_id = sdk::Uuid::parse(*grant_text);
    if (!grant_id) return std::unexpected(CliError::auth("Invalid desktop integration grant"));
    auto token = required_env(ctx.env, kGrantTokenVar);
    if (!token) return std::unexpected(token.error());
    // Kept to be kept out of the second reply too.
    const Secret grant_token{std::move(*token)};
    broker::ScopedGrantAuth grant(*grant_id, grant_token.text, optional_env(ctx.env, kChannelIdVar),
                                  optional_env(ctx.env, kChannelTypeVar));
    // Only a check: the token travels as the text given.
    if (!broker::decode_process_grant_token(grant.token)) {
        return std::unexpected(CliError::auth("Invalid desktop integration token"));
    }

    auto session =
        exchange(*endpoint, BrokerAction::OpenSession, std::move(grant), nullptr, limits);
    if (!session) return std::unexpected(session.error());
    if (!session->session_id) {
        return std::unexpected(CliError::auth("Desktop did not establish an integration session"));
    }
    if (!session->next_token) {
        return std::unexpected(CliError::auth("Desktop did not authorize the integration session"));
    }
    broker::SessionAuth credentials(*session->session_id, std::move(*session->next_token));
    auto reply = exchange(*endpoint, action, std::move(credentials), std::move(params), limits,
                          grant_token.text);
    if (!reply) return std::unexpected(reply.error());
    ctx.out.line(nostr::json_compact(reply->data));
    return {};
}

}  // namespace korvel::cli::integrations
