// Protection rules as the repos commands build and show them: one
// "korvel-protect" tag per ref pattern, and the view `repos protect list`
// prints. The rule grammar itself is core/protect.h.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "client/error.h"
#include "nostr/event.h"

namespace korvel::cli::repos {

// The rule words that `repos protect set` turns on.
struct RuleSwitches {
    std::optional<std::string> push;  // owner, admin or member
    bool no_force_push = false;
    bool no_delete = false;
    bool require_patch = false;
};

// ["korvel-protect", pattern verbatim, "push:{role}", "no-force-push",
// "no-delete", "require-patch"] with the words that are on, always in this
// order, checked by the rule grammar: User "invalid protection rule: {}".
std::expected<nostr::Tag, CliError> build_protection_tag(const std::string& pattern,
                                                         const RuleSwitches& switches);

// {"protections":[{"ref","rules"}...],"repo_id","unknown_rules",
// "validation_error"}: every rule tag as written, and the grammar's verdict
// on the whole set. Other "repository announcement is missing its d tag".
std::expected<nlohmann::json, CliError> protection_rules_json(const nostr::Event& announcement);

}  // namespace korvel::cli::repos
