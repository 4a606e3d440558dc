/*
 * Turns a moderator's decision into an unsigned event, or into the error of the first check that
 * fails. The four actions on a person go through one helper, which checks the target key and
 * appends whichever optional tags were given. Resolving a report has a path of its own, as it
 * names an event instead of a person and takes two words from fixed lists.
 */
#include "sdk/moderation.h"

#include <algorithm>
#include <array>
#include <string>

#include "sdk/kinds.h"

namespace korvel::sdk {
namespace {

// The error text in build_moderation_resolve_report spells out the same words, so a new action has
// to be added there too. The declared size must match the list: a spare slot would be an empty
// view, and an empty action would then be found.
constexpr std::array<std::string_view, 6> kReportActions = {"delete",  "kick",    "ban",
                                                            "timeout", "dismiss", "escalate"};

// ["p", target] with the optional expiration and reason after it.
BuildResult target_event(std::uint16_t kind, std::string_view target_pubkey,
                         std::optional<std::uint64_t> expiration,
                         std::optional<std::string_view> reason) {
    // The tag takes the key that the check returns, not the argument.
    auto target = check_pubkey_hex(target_pubkey, "target_pubkey");
    if (!target) return std::unexpected(target.error());
    TagLists lists = {{"p", *target}};
    // Presence decides, not value: an expiration of 0 still writes ["expiration", "0"], and an
    // empty reason still gets its tag.
    if (expiration) lists.push_back({"expiration", std::to_string(*expiration)});
    if (reason) lists.push_back({"reason", std::string(*reason)});
    return make_event(kind, "", std::move(lists));
}

}  // namespace

BuildResult build_moderation_ban(std::string_view target_pubkey,
                                 std::optional<std::uint64_t> expiration,
                                 std::optional<std::string_view> reason) {
    return target_event(kKindBan, target_pubkey, expiration, reason);
}

BuildResult build_moderation_unban(std::string_view target_pubkey) {
    return target_event(kKindUnban, target_pubkey, std::nullopt, std::nullopt);
}

BuildResult build_moderation_timeout(std::string_view target_pubkey, std::uint64_t until,
                                     std::optional<std::string_view> reason) {
    return target_event(kKindTimeout, target_pubkey, until, reason);
}

BuildResult build_moderation_untimeout(std::string_view target_pubkey) {
    return target_event(kKindUntimeout, target_pubkey, std::nullopt, std::nullopt);
}

BuildResult build_moderation_resolve_report(std::string_view report_event_id,
                                            std::string_view status, std::string_view action,
                                            std::optional<std::string_view> reason) {
    auto report = check_hex_exact(report_event_id, "report_event_id");
    if (!report) return std::unexpected(report.error());
    // Both words are compared exactly, so "Resolved" is refused. They are checked apart from each
    // other: each of the 2 x 6 = 12 pairs passes, "dismissed" with "ban" included.
    if (status != "resolved" && status != "dismissed") {
        return std::unexpected(SdkError::invalid_input(
            "status must be resolved or dismissed (got: " + std::string(status) + ")"));
    }
    if (std::find(kReportActions.begin(), kReportActions.end(), action) == kReportActions.end()) {
        return std::unexpected(SdkError::invalid_input(
            "action must be delete, kick, ban, timeout, dismiss, or escalate (got: " +
            std::string(action) + ")"));
    }
    TagLists lists = {
        {"report", *report}, {"status", std::string(status)}, {"action", std::string(action)}};
    if (reason) lists.push_back({"reason", std::string(*reason)});
    return make_event(kKindResolveReport, "", std::move(lists));
}

}  // namespace korvel::sdk
