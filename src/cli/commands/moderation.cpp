/*
 * Registers the moderation subcommands and runs them in one of two ways. The reads build a relay
 * path, fetch it with an authenticated GET and print the body through `print_read`. The writes
 * check the hex id or key, have the sdk build an event and pass the result to `publish`, which
 * turns a refusal into an error or submits the event and prints the answer. Bans and time-outs
 * first reduce their two expiry options to one optional time with `resolve_expiry`. No state is
 * kept between commands; each works from its options, the client and the context's output.
 */
#include "cli/commands/moderation.h"

#include <limits>

#include "cli/event_output.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/client.h"
#include "nostr/event.h"
#include "sdk/moderation.h"

namespace korvel::cli::moderation {

namespace {

constexpr std::string_view kPubkeyHelp = "Target member pubkey (hex)";

void register_reads_and_resolve(Group& group) {
    auto& reports = group.subcommand<ReportsOptions>(
        "reports", "List reports in the moderation queue (newest first)", &run_reports);
    // The value is not compared with the listed words here; `reports_path` encodes whatever was
    // typed and sends it to the relay.
    reports.option("--status", &ReportsOptions::status)
        .help("Filter by status: open | resolved | dismissed | escalated (default: all)");
    // The default is given as text and repeats `kDefaultLimit`, the initial value of the field, so
    // the two must be changed together. The same holds for the limit of `audit`.
    reports.option("--limit", &ReportsOptions::limit)
        .default_value("50")
        .help("Maximum number of reports to return");
    reports.examples({
        "korvel moderation reports",
        "korvel moderation reports --status open --limit 20",
    });

    // Only `--report` is checked in this file, by `run_resolve`. The status and action reach the
    // sdk builder as typed.
    auto& resolve = group.subcommand<ResolveOptions>(
        "resolve", "Resolve or dismiss a report (kind 9044)", &run_resolve);
    resolve.option("--report", &ResolveOptions::report)
        .help("Hex event id of the kind:1984 report being resolved");
    resolve.option("--status", &ResolveOptions::status)
        .help("Resolution status: resolved | dismissed");
    resolve.option("--action", &ResolveOptions::action)
        .help("Action taken: delete | kick | ban | timeout | dismiss | escalate");
    resolve.option("--reason", &ResolveOptions::reason)
        .help("Optional reason \u2014 relayed to the reporter, so keep it tombstone-safe");
    resolve.examples({
        "korvel moderation resolve --report <REPORT_EVENT_ID> --status dismissed --action dismiss",
        R"(korvel moderation resolve --report <REPORT_EVENT_ID> --status resolved --action ban --reason "rule 3")",
    });
}

void register_restrictions(Group& group) {
    auto& ban = group.subcommand<BanOptions>("ban", "Ban a member from the community (kind 9040)",
                                             &run_ban);
    ban.option("--pubkey", &BanOptions::pubkey).help(std::string(kPubkeyHelp));
    // The conflict is declared on this option alone and names the other one. `resolve_expiry`
    // would let the duration win if both were ever set.
    ban.option("--expires-in", &BanOptions::expires_in)
        .conflicts_with("--expires-at")
        .help("Ban duration in seconds from now (omit for a permanent ban)");
    ban.option("--expires-at", &BanOptions::expires_at)
        .help("Absolute ban expiry as a unix timestamp (seconds)");
    ban.option("--reason", &BanOptions::reason).help("Optional private ban reason (audit only)");
    ban.examples({
        "korvel moderation ban --pubkey <HEX>",
        R"(korvel moderation ban --pubkey <HEX> --expires-in 604800 --reason "repeated spam")",
    });

    auto& unban =
        group.subcommand<UnbanOptions>("unban", "Lift a member's ban (kind 9041)", &run_unban);
    unban.option("--pubkey", &UnbanOptions::pubkey).help(std::string(kPubkeyHelp));

    auto& timeout = group.subcommand<TimeoutOptions>(
        "timeout", "Time out a member \u2014 a write-block, not a disconnect (kind 9042)",
        &run_timeout);
    timeout.option("--pubkey", &TimeoutOptions::pubkey).help(std::string(kPubkeyHelp));
    // Declaring the two options does not make either of them required; `run_timeout` refuses a
    // command that has neither.
    timeout.option("--expires-in", &TimeoutOptions::expires_in)
        .conflicts_with("--expires-at")
        .help("Timeout duration in seconds from now");
    timeout.option("--expires-at", &TimeoutOptions::expires_at)
        .help("Absolute timeout expiry as a unix timestamp (seconds)");
    timeout.option("--reason", &TimeoutOptions::reason)
        .help("Optional private timeout reason (audit only)");
    timeout.examples({
        "korvel moderation timeout --pubkey <HEX> --expires-in 3600",
        R"(korvel moderation timeout --pubkey <HEX> --expires-at 1783500000 --reason "cool off")",
    });

    auto& untimeout = group.subcommand<UntimeoutOptions>(
        "untimeout", "Clear a member's timeout early (kind 9043)", &run_untimeout);
    untimeout.option("--pubkey", &UntimeoutOptions::pubkey).help(std::string(kPubkeyHelp));

    // This command takes no options, so its options type is empty and the returned reference is
    // not needed.
    group.subcommand<RestrictedOptions>(
        "restricted", "List currently-restricted members (active ban or timeout)", &run_restricted);

    auto& audit = group.subcommand<AuditOptions>(
        "audit", "Read the moderation audit trail (newest first)", &run_audit);
    audit.option("--limit", &AuditOptions::limit)
        .default_value("50")
        .help("Maximum number of audit rows to return");
}

// The view points into the caller's string, which must outlive it; here that is the options
// object, alive for the whole command. An absent text stays distinct from an empty one, which
// gives a present view of length zero.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// The builder's refusal as User "invalid <what>: {}", or the event printed.
std::expected<void, CliError> publish(const KorvelClient& client, sdk::BuildResult event,
                                      std::string_view what, Output& out) {
    // A refused build ends here, before the client is used, so nothing is sent. `what` serves only
    // to word that error.
    if (!event) return std::unexpected(builder_refused(what, event.error()));
    return publish_and_print(client, *event, out);
}

std::expected<void, CliError> print_read(const KorvelClient& client, std::string_view path,
                                         Output& out) {
    // The whole body is in hand before anything is written, so a failed request leaves the output
    // untouched.
    auto body = client.get_authed(path);
    if (!body) return std::unexpected(body.error());
    // The relay's answer as it came, its invalid UTF-8 replaced.
    write_lossy(*body, out);
    // The line end is added whatever the body ends with, so a body that already closes with a line
    // feed is followed by an empty line.
    out.write("\n");
    return {};
}

}  // namespace

std::expected<void, CliError> run_reports(const ReportsOptions& options, KorvelClient& client,
                                          const RunContext& ctx) {
    return print_read(client, reports_path(options), ctx.out);
}

std::expected<void, CliError> run_restricted(const RestrictedOptions&, KorvelClient& client,
                                             const RunContext& ctx) {
    return print_read(client, "/moderation/restricted", ctx.out);
}

std::expected<void, CliError> run_audit(const AuditOptions& options, KorvelClient& client,
                                        const RunContext& ctx) {
    return print_read(client, audit_path(options), ctx.out);
}

// The id check comes first, so a malformed report id is reported ahead of anything the builder
// refuses about the status or action.
std::expected<void, CliError> run_resolve(const ResolveOptions& options, KorvelClient& client,
                                          const RunContext& ctx) {
    if (auto valid = validate_hex64(options.report); !valid) return std::unexpected(valid.error());
    return publish(client,
                   sdk::build_moderation_resolve_report(options.report, options.status,
                                                        options.action, view(options.reason)),
                   "resolution", ctx.out);
}

std::expected<void, CliError> run_ban(const BanOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    // With neither option the expiry is empty and goes to the builder like that, which is how a
    // permanent ban is asked for. `run_timeout` treats the same empty result as an error.
    auto expiry = resolve_expiry(options.expires_in, options.expires_at);
    return publish(client, sdk::build_moderation_ban(options.pubkey, expiry, view(options.reason)),
                   "ban", ctx.out);
}

std::expected<void, CliError> run_timeout(const TimeoutOptions& options, KorvelClient& client,
                                          const RunContext& ctx) {
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    auto until = resolve_expiry(options.expires_in, options.expires_at);
    // A time-out must have an end, and the `*until` below relies on this test. As the key is
    // checked earlier, a command with both mistakes reports the key.
    if (!until)
        return std::unexpected(CliError::user("timeout requires --expires-in or --expires-at"));
    return publish(client,
                   sdk::build_moderation_timeout(options.pubkey, *until, view(options.reason)),
                   "timeout", ctx.out);
}

std::expected<void, CliError> run_unban(const UnbanOptions& options, KorvelClient& client,
                                        const RunContext& ctx) {
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    return publish(client, sdk::build_moderation_unban(options.pubkey), "unban", ctx.out);
}

std::expected<void, CliError> run_untimeout(const UntimeoutOptions& options, KorvelClient& client,
                                            const RunContext& ctx) {
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    return publish(client, sdk::build_moderation_untimeout(options.pubkey), "untimeout", ctx.out);
}

void register_moderation(Group& group) {
    register_reads_and_resolve(group);
    register_restrictions(group);
}

// Taking `now` as an argument makes the result depend on the arguments alone, so it can be checked
// with fixed numbers.
std::optional<std::uint64_t> resolve_expiry(std::optional<std::uint64_t> expires_in,
                                            std::optional<std::uint64_t> expires_at,
                                            std::uint64_t now) {
    // This tests whether a duration was given, not its value: 0 counts as given and yields `now`
    // itself.
    if (expires_in) {
        // A duration too long to add is an expiry as late as can be written,
        // never one that has wrapped around into the past.
        constexpr std::uint64_t kLatest = std::numeric_limits<std::uint64_t>::max();
        // The room left is found by subtraction, which cannot wrap, whereas testing the sum would
        // come too late. With `now` 1000, a duration of 3600 gives 4600. With `now` 10 below the
        // maximum, a duration of 10 lands exactly on it and one of 20 is held there.
        return *expires_in > kLatest - now ? kLatest : now + *expires_in;
    }
    // An absolute time is passed on without comparing it with `now`, so one in the past is
    // returned as it is.
    return expires_at;
}

// The clock is read at each call, so a duration counts from when the command runs, not from when
// the event is signed or reaches the relay.
std::optional<std::uint64_t> resolve_expiry(std::optional<std::uint64_t> expires_in,
                                            std::optional<std::uint64_t> expires_at) {
    return resolve_expiry(expires_in, expires_at, nostr::unix_now());
}

// Works on bytes, not characters, so a UTF-8 letter of two bytes becomes two escapes: "é" gives
// "%C3%A9", and "a b&c" gives "a%20b%26c". A percent sign is itself escaped to "%25", so text must
// be encoded exactly once.
std::string encode_query_component(std::string_view text) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    // This is the least size the result can have; each escaped byte takes three characters, and
    // the string grows when needed.
    out.reserve(text.size());
    for (char c : text) {
        // Plain `char` may be signed. Without the cast a byte of 0x80 or above could be negative,
        // fail the comparisons as intended but then index outside `kHex`.
        const auto byte = static_cast<unsigned char>(c);
        // The ranges are spelled out so that the result does not depend on the locale, as
        // `isalnum` would.
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            // The high four bits come first: "/" is 0x2F, so this adds "2" and the next line "F".
            // Both indexes stay within 0 to 15.
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// A limit of 20 and the status "open" give "/moderation/reports?limit=20&status=open". Without a
// status the parameter is left out, while an empty one that was given is still sent as "&status=".
std::string reports_path(const ReportsOptions& options) {
    std::string path = "/moderation/reports?limit=" + std::to_string(options.limit);
    if (options.status) path += "&status=" + encode_query_component(*options.status);
    return path;
}

// The limit is an unsigned number, so its text is digits only and needs no encoding.
std::string audit_path(const AuditOptions& options) {
    return "/moderation/audit?limit=" + std::to_string(options.limit);
}

}  // namespace korvel::cli::moderation
