// The two broker exchanges of an integration command and the environment
// they take their credentials from.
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

std::expected<broker::BrokerResponse, CliError> exchange(const std::string& endpoint,
                                                         BrokerAction action,
                                                         broker::BrokerAuth auth,
                                                         nlohmann::json params,
                                                         const broker::ExchangeLimits& limits) {
    broker::BrokerRequest request{broker::kProtocolVersion, fresh_request_id(), action,
                                  std::move(auth), std::move(params)};
    auto reply = broker::exchange_broker_request(endpoint, request, limits);
    if (!reply) return std::unexpected(CliError::other(reply.error().text));
    // Version and id first: the "ok" of another request's reply means nothing.
    if (reply->version != broker::kProtocolVersion || reply->request_id != request.request_id) {
        return std::unexpected(CliError::other("the local broker returned a mismatched response"));
    }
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
    broker::ScopedGrantAuth grant(*grant_id, std::move(*token),
                                  optional_env(ctx.env, kChannelIdVar),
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
    auto reply = exchange(*endpoint, action, std::move(credentials), std::move(params), limits);
    if (!reply) return std::unexpected(reply.error());
    ctx.out.line(nostr::json_compact(reply->data));
    return {};
}

}  // namespace korvel::cli::integrations
