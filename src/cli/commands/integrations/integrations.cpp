/*
 * Declares the options of the list, read and propose commands and turns what the user typed into
 * the JSON params of one request. Registration binds each command to its run function; read and
 * propose first build their params, where the option text is checked, then hand them with a broker
 * action to run_integration, which does the rest. A failed check returns before that call, so a
 * bad option starts no request. The commands share no state, and the params functions depend on
 * their options alone.
 */
#include "cli/commands/integrations/integrations.h"

#include "nostr/json.h"

namespace korvel::cli::integrations {

namespace {

using broker::BrokerAction;
using nlohmann::json;

// An absent option becomes an explicit null instead of a missing key, so a request has the same
// keys whatever the user left out. A version given as 0 stays 0, since presence is tested and not
// the value.
json optional_value(const auto& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

void register_integrations(Group& group) {
    group.subcommand<ListOptions>(
        "list", "List authorized connections and available provider actions", &run_list);

    auto& read = group.subcommand<ReadOptions>(
        "read", "Read a provider through an existing connection (no writes or raw SQL)", &run_read);
    read.option("--id", &ReadOptions::id).help("Connection id returned by integrations list");
    read.option("--transport", &ReadOptions::transport)
        .help("Connection transport returned by integrations list. Omit for legacy connections");
    read.option("--action", &ReadOptions::action)
        .help("Provider action supported by the selected connection");
    read.option("--version", &ReadOptions::version)
        .help("Optional action schema version for v2 providers");
    // The default is an empty object because this text goes through parse_object_arg even when the
    // option is omitted.
    read.option("--arguments", &ReadOptions::arguments)
        .default_value("{}")
        .help("JSON object of provider arguments; never include credentials");

    auto& propose = group.subcommand<ProposeOptions>(
        "propose",
        "Prepare a v2 provider change for human approval. This never approves or executes it",
        &run_propose);
    propose.option("--id", &ProposeOptions::id)
        .help("V2 connection id returned by integrations list");
    propose.option("--action", &ProposeOptions::action)
        .help("Provider mutation action exposed by the connection capability list");
    propose.option("--version", &ProposeOptions::version).help("Optional action schema version");
    propose.option("--arguments", &ProposeOptions::arguments)
        .default_value("{}")
        .help("JSON object describing the exact proposed change");
    propose.option("--idempotency-key", &ProposeOptions::idempotency_key)
        .help("Stable idempotency key for retries of this exact proposal");
    propose.option("--base-revisions", &ProposeOptions::base_revisions)
        .default_value("{}")
        .help("Optional JSON object of source revisions/etags used to build the proposal");
}

// Size is checked before parsing, so an oversized text is refused without being read as JSON. The
// limit is inclusive: 16,384 bytes pass and 16,385 do not. `name` serves only the messages.
std::expected<json, CliError> parse_object_arg(std::string_view text, std::string_view name) {
    if (text.size() > kMaxObjectArgBytes) {
        return std::unexpected(CliError::user(std::string(name) + " exceeds 16 KB"));
    }
    auto not_object = [&] {
        return std::unexpected(CliError::user(std::string(name) + " must be a JSON object"));
    };
    // The JSON reader would skip a byte-order mark; an option is plain text.
    if (text.starts_with("\xEF\xBB\xBF")) return not_object();
    auto parsed = nostr::parse_json(text);
    // Malformed text and well-formed JSON of another type, such as [] or 3, end in the same
    // message.
    if (!parsed || !parsed->is_object()) return not_object();
    return std::move(*parsed);
}

std::expected<json, CliError> read_params(const ReadOptions& options) {
    json params = json::object();
    params["id"] = options.id;
    params["transport"] = optional_value(options.transport);
    params["action"] = options.action;
    params["version"] = optional_value(options.version);
    auto arguments = parse_object_arg(options.arguments, "--arguments");
    if (!arguments) return std::unexpected(arguments.error());
    params["arguments"] = std::move(*arguments);
    return params;
}

std::expected<json, CliError> propose_params(const ProposeOptions& options) {
    // Counts bytes: 128 ASCII letters pass, while 65 two-byte characters make 130 bytes and are
    // refused. An empty key is refused too.
    const auto key_bytes = options.idempotency_key.size();
    if (key_bytes < 1 || key_bytes > kMaxIdempotencyKeyBytes) {
        return std::unexpected(CliError::user("--idempotency-key must be 1-128 characters"));
    }
    json params = json::object();
    params["id"] = options.id;
    // ProposeOptions has no transport to choose, so a proposal goes out as v2, where read passes
    // on the user's transport or null.
    params["transport"] = "v2";
    params["action"] = options.action;
    params["version"] = optional_value(options.version);
    auto arguments = parse_object_arg(options.arguments, "--arguments");
    if (!arguments) return std::unexpected(arguments.error());
    params["arguments"] = std::move(*arguments);
    params["idempotencyKey"] = options.idempotency_key;
    // Parsed after --arguments, so when both are malformed the user hears of --arguments.
    auto base_revisions = parse_object_arg(options.base_revisions, "--base-revisions");
    if (!base_revisions) return std::unexpected(base_revisions.error());
    params["baseRevisions"] = std::move(*base_revisions);
    return params;
}

std::expected<void, CliError> run_list(const ListOptions&, const RunContext& ctx) {
    return run_integration(BrokerAction::IntegrationList, json::object(), ctx);
}

std::expected<void, CliError> run_read(const ReadOptions& options, const RunContext& ctx) {
    auto params = read_params(options);
    if (!params) return std::unexpected(params.error());
    return run_integration(BrokerAction::IntegrationRead, std::move(*params), ctx);
}

std::expected<void, CliError> run_propose(const ProposeOptions& options, const RunContext& ctx) {
    auto params = propose_params(options);
    if (!params) return std::unexpected(params.error());
    return run_integration(BrokerAction::IntegrationPropose, std::move(*params), ctx);
}

}  // namespace korvel::cli::integrations
