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
#include <variant>

#include "cli/legacy_group.h"
#include "cli/output.h"
#include "client/error.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::moderation {

inline constexpr std::uint64_t kDefaultLimit = 50;

struct Reports {
    std::optional<std::string> status;
    std::uint64_t limit = kDefaultLimit;
};

struct Resolve {
    std::string report;
    std::string status;
    std::string action;
    std::optional<std::string> reason;
};

struct Ban {
    std::string pubkey;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::uint64_t> expires_at;
    std::optional<std::string> reason;
};

struct Timeout {
    std::string pubkey;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::uint64_t> expires_at;
    std::optional<std::string> reason;
};

struct Unban {
    std::string pubkey;
};

struct Untimeout {
    std::string pubkey;
};

struct Restricted {};

struct Audit {
    std::uint64_t limit = kDefaultLimit;
};

using ModerationCmd =
    std::variant<Reports, Resolve, Ban, Unban, Timeout, Untimeout, Restricted, Audit>;

void register_moderation(Registrar<ModerationCmd>& group);

std::expected<void, CliError> dispatch(const ModerationCmd& command, KorvelClient& client,
                                       OutputFormat format, Output& out);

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
std::string reports_path(const Reports& options);
std::string audit_path(const Audit& options);

// Percent-encoding of a query component: everything but A-Z a-z 0-9 - . _ ~
// becomes %XX (upper-case hex) of its bytes.
std::string encode_query_component(std::string_view text);

}  // namespace korvel::cli::moderation
