// The `moderation` group: the community's reports queue, restricted members
// and audit trail (signed GET reads, printed as the relay sent them), and the
// moderation events (kinds 9040-9044) that resolve reports and ban or time
// out members.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"

namespace korvel::cli::moderation {

inline constexpr std::uint64_t kDefaultLimit = 50;

struct ReportsOptions {
    std::optional<std::string> status;
    std::uint64_t limit = kDefaultLimit;
};

struct ResolveOptions {
    std::string report;
    std::string status;
    std::string action;
    std::optional<std::string> reason;
};

struct BanOptions {
    std::string pubkey;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::uint64_t> expires_at;
    std::optional<std::string> reason;
};

struct TimeoutOptions {
    std::string pubkey;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::uint64_t> expires_at;
    std::optional<std::string> reason;
};

struct UnbanOptions {
    std::string pubkey;
};

struct UntimeoutOptions {
    std::string pubkey;
};

struct RestrictedOptions {};

struct AuditOptions {
    std::uint64_t limit = kDefaultLimit;
};

void register_moderation(Group& group);

// The reads print the relay's answer as it came.
std::expected<void, CliError> run_reports(const ReportsOptions& options, KorvelClient& client,
                                          const RunContext& ctx);
std::expected<void, CliError> run_restricted(const RestrictedOptions& options, KorvelClient& client,
                                             const RunContext& ctx);
std::expected<void, CliError> run_audit(const AuditOptions& options, KorvelClient& client,
                                        const RunContext& ctx);
// The moderation events print the relay's write answer.
std::expected<void, CliError> run_resolve(const ResolveOptions& options, KorvelClient& client,
                                          const RunContext& ctx);
std::expected<void, CliError> run_ban(const BanOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_unban(const UnbanOptions& options, KorvelClient& client,
                                        const RunContext& ctx);
std::expected<void, CliError> run_timeout(const TimeoutOptions& options, KorvelClient& client,
                                          const RunContext& ctx);
std::expected<void, CliError> run_untimeout(const UntimeoutOptions& options, KorvelClient& client,
                                            const RunContext& ctx);

// The expiry of a ban or time-out: `now` + `expires_in` when a duration is
// given (held at the largest Unix time instead of wrapping around), else
// `expires_at` as given, else none.
std::optional<std::uint64_t> resolve_expiry(std::optional<std::uint64_t> expires_in,
                                            std::optional<std::uint64_t> expires_at,
                                            std::uint64_t now);
// The same with the system clock's current Unix time.
std::optional<std::uint64_t> resolve_expiry(std::optional<std::uint64_t> expires_in,
                                            std::optional<std::uint64_t> expires_at);

// The relay paths of the reads. The status is percent-encoded as a query
// component, so it cannot add parameters or change the path.
std::string reports_path(const ReportsOptions& options);
std::string audit_path(const AuditOptions& options);

// Percent-encoding of a query component: everything but A-Z a-z 0-9 - . _ ~
// becomes %XX (upper-case hex) of its bytes.
std::string encode_query_component(std::string_view text);

}  // namespace korvel::cli::moderation
