/*
 * Detects paging that makes no progress by remembering the last until sent and the before_ids sent
 * with it. sent() has to run for a filter before it goes out and check() after its cursor has
 * moved, because check() compares with what sent() stored.
 */
#include "client/cursor_guard.h"

#include <algorithm>

#include "client/http.h"

namespace korvel {

namespace {

using nlohmann::json;

std::optional<std::uint64_t> until_of(const json& filter) {
    auto it = filter.find("until");
    if (it == filter.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    auto value = it->get<std::int64_t>();
    return value >= 0 ? std::optional<std::uint64_t>(value) : std::nullopt;
}

std::optional<std::string> before_id_of(const json& filter) {
    auto it = filter.find("before_id");
    if (it == filter.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

void CursorGuard::sent(const json& filter) {
    auto until = until_of(filter);
    if (!until) return;
    // Ids count only within one until, so a different until starts the list afresh.
    if (until != until_) ids_.clear();
    until_ = until;
    if (auto id = before_id_of(filter)) ids_.push_back(lower_ascii(*id));
}

std::expected<void, CliError> CursorGuard::check(const json& filter) const {
    auto until = until_of(filter);
    auto id = before_id_of(filter);
    if (!until_ || !until || !id) return {};
    bool repeated = *until == *until_ && std::ranges::find(ids_, lower_ascii(*id)) != ids_.end();
    // After until 100 with id a, the cursors (99, a) and (100, b) pass, while (100, a) and (101,
    // b) are stuck.
    if (*until <= *until_ && !repeated) return {};
    return std::unexpected(CliError::other("relay query cursor is stuck at until " +
                                           std::to_string(*until) + ", before_id " + *id));
}

}  // namespace korvel
