/*
 * Converts protection rules in both directions: switches into a tag, and an announcement's tags
 * into a JSON view. Building is strict, as a tag the grammar refuses is never returned. Listing is
 * lenient: it shows malformed rules as they stand and puts the grammar's verdict beside them.
 */
#include "cli/commands/repos/protection.h"

#include <vector>

#include "cli/commands/repos/announcement.h"
#include "core/protect.h"

namespace korvel::cli::repos {

namespace perms = core::git_perms;

std::expected<nostr::Tag, CliError> build_protection_tag(const std::string& pattern,
                                                         const RuleSwitches& switches) {
    // For refs/heads/main with push "admin" and no_delete on, the result is ["korvel-protect",
    // "refs/heads/main", "push:admin", "no-delete"].
    nostr::Tag tag{std::string(perms::kProtectTagName), pattern};
    if (switches.push) tag.push_back("push:" + *switches.push);
    if (switches.no_force_push) tag.emplace_back("no-force-push");
    if (switches.no_delete) tag.emplace_back("no-delete");
    if (switches.require_patch) tag.emplace_back("require-patch");
    // The parser takes the values without the tag name, so the pattern comes first. The tag has at
    // least two elements here, which keeps begin() + 1 in range.
    const std::vector<std::string> values(tag.begin() + 1, tag.end());
    if (auto rule = perms::parse_protection_tag(values); !rule)
        return std::unexpected(CliError::user("invalid protection rule: " + rule.error().text()));
    return tag;
}

std::expected<nlohmann::json, CliError> protection_rules_json(const nostr::Event& announcement) {
    auto repo_id = repo_id_of(announcement.tags);
    if (!repo_id)
        return std::unexpected(CliError::other("repository announcement is missing its d tag"));

    // Starting from an explicit array makes an announcement without rules print [] instead of
    // null.
    nlohmann::json protections = nlohmann::json::array();
    for (const auto& tag : announcement.tags) {
        if (tag.empty() || tag[0] != perms::kProtectTagName) continue;
        // A bare tag with no pattern is still listed, with an empty ref and no rules.
        protections.push_back(
            {{"ref", tag.size() >= 2 ? tag[1] : std::string()},
             {"rules", tag.size() > 2 ? std::vector<std::string>(tag.begin() + 2, tag.end())
                                      : std::vector<std::string>()}});
    }
    nlohmann::json unknown_rules = nlohmann::json::array();
    nlohmann::json validation_error = nullptr;
    // Just one of the two results is filled: a set that parses gives its warnings and a null
    // error, a set that fails gives the error text and an empty unknown_rules.
    if (auto rules = perms::parse_protection_tags(announcement.tags)) {
        for (const auto& word : rules->warnings) unknown_rules.push_back(word);
    } else {
        validation_error = rules.error().text();
    }
    return nlohmann::json{{"protections", std::move(protections)},
                          {"repo_id", *repo_id},
                          {"unknown_rules", std::move(unknown_rules)},
                          {"validation_error", std::move(validation_error)}};
}

}  // namespace korvel::cli::repos
