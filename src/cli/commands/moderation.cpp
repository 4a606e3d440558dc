#include "cli/commands/moderation.h"

#include <chrono>
#include <limits>

#include "cli/commands/write_common.h"
#include "cli/identifiers.h"
#include "cli/input.h"
#include "client/client.h"
#include "sdk/moderation.h"

namespace korvel::cli::moderation {

namespace {

constexpr std::string_view kPubkeyHelp = "Target member pubkey (hex)";

void register_reads_and_resolve(Registrar<ModerationCmd>& group) {
    auto& reports =
        group.subcommand<Reports>("reports", "List reports in the moderation queue (newest first)");
    reports.option("--status", &Reports::status)
        .help("Filter by status: open | resolved | dismissed | escalated (default: all)");
    reports.option("--limit", &Reports::limit)
        .default_value("50")
        .help("Maximum number of reports to return");
    reports.examples({
        "korvel moderation reports",
        "korvel moderation reports --status open --limit 20",
    });

    auto& resolve = group.subcommand<Resolve>("resolve", "Resolve or dismiss a report (kind 9044)");
    resolve.option("--report", &Resolve::report)
        .help("Hex event id of the kind:1984 report being resolved");
    resolve.option("--status", &Resolve::status).help("Resolution status: resolved | dismissed");
    resolve.option("--action", &Resolve::action)
        .help("Action taken: delete | kick | ban | timeout | dismiss | escalate");
    resolve.option("--reason", &Resolve::reason)
        .help("Optional reason \u2014 relayed to the reporter, so keep it tombstone-safe");
    resolve.examples({
        "korvel moderation resolve --report <REPORT_EVENT_ID> --status dismissed --action dismiss",
        R"(korvel moderation resolve --report <REPORT_EVENT_ID> --status resolved --action ban --reason "rule 3")",
    });
}

void register_restrictions(Registrar<ModerationCmd>& group) {
    auto& ban = group.subcommand<Ban>("ban", "Ban a member from the community (kind 9040)");
    ban.option("--pubkey", &Ban::pubkey).help(std::string(kPubkeyHelp));
    ban.option("--expires-in", &Ban::expires_in)
        .conflicts_with("--expires-at")
        .help("Ban duration in seconds from now (omit for a permanent ban)");
    ban.option("--expires-at", &Ban::expires_at)
        .help("Absolute ban expiry as a unix timestamp (seconds)");
    ban.option("--reason", &Ban::reason).help("Optional private ban reason (audit only)");
    ban.examples({
        "korvel moderation ban --pubkey <HEX>",
        R"(korvel moderation ban --pubkey <HEX> --expires-in 604800 --reason "repeated spam")",
    });

    auto& unban = group.subcommand<Unban>("unban", "Lift a member's ban (kind 9041)");
    unban.option("--pubkey", &Unban::pubkey).help(std::string(kPubkeyHelp));

    auto& timeout = group.subcommand<Timeout>(
        "timeout", "Time out a member \u2014 a write-block, not a disconnect (kind 9042)");
    timeout.option("--pubkey", &Timeout::pubkey).help(std::string(kPubkeyHelp));
    timeout.option("--expires-in", &Timeout::expires_in)
        .conflicts_with("--expires-at")
        .help("Timeout duration in seconds from now");
    timeout.option("--expires-at", &Timeout::expires_at)
        .help("Absolute timeout expiry as a unix timestamp (seconds)");
    timeout.option("--reason", &Timeout::reason)
        .help("Optional private timeout reason (audit only)");
    timeout.examples({
        "korvel moderation timeout --pubkey <HEX> --expires-in 3600",
        R"(korvel moderation timeout --pubkey <HEX> --expires-at 1783500000 --reason "cool off")",
    });

    auto& untimeout =
        group.subcommand<Untimeout>("untimeout", "Clear a member's timeout early (kind 9043)");
    untimeout.option("--pubkey", &Untimeout::pubkey).help(std::string(kPubkeyHelp));

    group.subcommand<Restricted>("restricted",
                                 "List currently-restricted members (active ban or timeout)");

    auto& audit =
        group.subcommand<Audit>("audit", "Read the moderation audit trail (newest first)");
    audit.option("--limit", &Audit::limit)
        .default_value("50")
        .help("Maximum number of audit rows to return");
}

std::uint64_t unix_now() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// The builder's refusal as User "invalid <what>: {}", or the event.
std::expected<sdk::UnsignedEvent, CliError> built(sdk::BuildResult result, std::string_view what) {
    if (!result)
        return std::unexpected(
            CliError::user("invalid " + std::string(what) + ": " + result.error().text()));
    return std::move(*result);
}

std::expected<void, CliError> publish(const KorvelClient& client,
                                      std::expected<sdk::UnsignedEvent, CliError> event,
                                      Output& out) {
    if (!event) return std::unexpected(event.error());
    return publish_and_print(client, *event, out);
}

std::expected<void, CliError> read(const KorvelClient& client, std::string_view path, Output& out) {
    auto body = client.get_authed(path);
    if (!body) return std::unexpected(body.error());
    out.line(*body);
    return {};
}

std::expected<void, CliError> cmd_resolve(const Resolve& options, const KorvelClient& client,
                                          Output& out) {
    if (auto valid = validate_hex64(options.report); !valid) return std::unexpected(valid.error());
    return publish(client,
                   built(sdk::build_moderation_resolve_report(options.report, options.status,
                                                              options.action, view(options.reason)),
                         "resolution"),
                   out);
}

std::expected<void, CliError> cmd_ban(const Ban& options, const KorvelClient& client, Output& out) {
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    auto expiry = resolve_expiry(options.expires_in, options.expires_at);
    return publish(
        client,
        built(sdk::build_moderation_ban(options.pubkey, expiry, view(options.reason)), "ban"), out);
}

std::expected<void, CliError> cmd_timeout(const Timeout& options, const KorvelClient& client,
                                          Output& out) {
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    auto until = resolve_expiry(options.expires_in, options.expires_at);
    if (!until)
        return std::unexpected(CliError::user("timeout requires --expires-in or --expires-at"));
    return publish(
        client,
        built(sdk::build_moderation_timeout(options.pubkey, *until, view(options.reason)),
              "timeout"),
        out);
}

std::expected<void, CliError> cmd_unban(const Unban& options, const KorvelClient& client,
                                        Output& out) {
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    return publish(client, built(sdk::build_moderation_unban(options.pubkey), "unban"), out);
}

std::expected<void, CliError> cmd_untimeout(const Untimeout& options, const KorvelClient& client,
                                            Output& out) {
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    return publish(client, built(sdk::build_moderation_untimeout(options.pubkey), "untimeout"),
                   out);
}

}  // namespace

void register_moderation(Registrar<ModerationCmd>& group) {
    register_reads_and_resolve(group);
    register_restrictions(group);
}

std::optional<std::uint64_t> resolve_expiry(std::optional<std::uint64_t> expires_in,
                                            std::optional<std::uint64_t> expires_at,
                                            std::uint64_t now) {
    if (expires_in) {
        // A duration too long to add is an expiry as late as can be written,
        // never one that has wrapped around into the past.
        constexpr std::uint64_t kLatest = std::numeric_limits<std::uint64_t>::max();
        return *expires_in > kLatest - now ? kLatest : now + *expires_in;
    }
    return expires_at;
}

std::optional<std::uint64_t> resolve_expiry(std::optional<std::uint64_t> expires_in,
                                            std::optional<std::uint64_t> expires_at) {
    return resolve_expiry(expires_in, expires_at, unix_now());
}

std::string encode_query_component(std::string_view text) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string reports_path(const Reports& options) {
    std::string path = "/moderation/reports?limit=" + std::to_string(options.limit);
    if (options.status) path += "&status=" + encode_query_component(*options.status);
    return path;
}

std::string audit_path(const Audit& options) {
    return "/moderation/audit?limit=" + std::to_string(options.limit);
}

std::expected<void, CliError> dispatch(const ModerationCmd& command, KorvelClient& client,
                                       OutputFormat /*format*/, Output& out) {
    struct Visitor {
        const KorvelClient& client;
        Output& out;

        std::expected<void, CliError> operator()(const Reports& options) const {
            return read(client, reports_path(options), out);
        }
        std::expected<void, CliError> operator()(const Resolve& options) const {
            return cmd_resolve(options, client, out);
        }
        std::expected<void, CliError> operator()(const Ban& options) const {
            return cmd_ban(options, client, out);
        }
        std::expected<void, CliError> operator()(const Unban& options) const {
            return cmd_unban(options, client, out);
        }
        std::expected<void, CliError> operator()(const Timeout& options) const {
            return cmd_timeout(options, client, out);
        }
        std::expected<void, CliError> operator()(const Untimeout& options) const {
            return cmd_untimeout(options, client, out);
        }
        std::expected<void, CliError> operator()(const Restricted&) const {
            return read(client, "/moderation/restricted", out);
        }
        std::expected<void, CliError> operator()(const Audit& options) const {
            return read(client, audit_path(options), out);
        }
    };
    return std::visit(Visitor{client, out}, command);
}

}  // namespace korvel::cli::moderation
