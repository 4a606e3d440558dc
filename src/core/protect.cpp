/*
 * Turns the protection tags of an announcement into checked rules. The tag list is filtered by
 * name, each matching tag's first value is parsed as a ref pattern, and its other values are read
 * as rule words. Unknown words are gathered as warnings, but the first error of any other sort
 * ends the whole parse, so a caller gets every rule or none.
 */
#include "core/protect.h"

#include <utility>

#include "sdk/checks.h"

namespace korvel::core::git_perms {
namespace {

// Accepts ASCII letters, digits, '.', '_' and '-' only. Refusing an empty segment is what rejects
// doubled and trailing slashes in a pattern.
bool is_literal_segment(std::string_view segment) {
    if (segment.empty()) return false;
    for (char c : segment) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Keeps empty pieces, so "refs/heads/" gives "refs", "heads" and "". The views point into `text`,
// which must outlive them.
std::vector<std::string_view> split_slashes(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

// Ranks roles for comparison. Zero marks a role that a push rule may not name.
int privilege(sdk::MemberRole role) {
    switch (role) {
        case sdk::MemberRole::Owner:
            return 3;
        case sdk::MemberRole::Admin:
            return 2;
        case sdk::MemberRole::Member:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

std::string PatternError::text() const {
    switch (kind_) {
        case Kind::Empty:
            return "pattern is empty";
        case Kind::TooLong:
            return "pattern exceeds " + std::to_string(kMaxPatternBytes) + " chars";
        case Kind::MissingRefsPrefix:
            return "pattern must start with 'refs/'";
        case Kind::InvalidSegment:
            return "invalid segment: " + sdk::quoted(segment_);
        case Kind::TooManyWildcards:
            break;
    }
    return "pattern exceeds " + std::to_string(kMaxPatternWildcards) + " wildcards";
}

std::string RuleParseError::text() const {
    switch (kind_) {
        case Kind::MissingRule:
            return "korvel-protect tag needs pattern + at least one rule";
        case Kind::TooManyRules:
            return "exceeds max " + std::to_string(kMaxProtectionRules) + " rules per repo";
        case Kind::InvalidPattern:
            return "invalid pattern: " + (pattern_error_ ? pattern_error_->text() : "");
        case Kind::InvalidPushRole:
            break;
    }
    return "invalid role in push rule: " + sdk::quoted(role_);
}

std::expected<RefPattern, PatternError> RefPattern::parse(std::string_view pattern) {
    if (pattern.empty()) return std::unexpected(PatternError::empty());
    if (pattern.size() > kMaxPatternBytes) return std::unexpected(PatternError::too_long());
    if (!pattern.starts_with("refs/")) return std::unexpected(PatternError::missing_refs_prefix());

    const std::vector<std::string_view> pieces = split_slashes(pattern);
    RefPattern result{std::string(pattern), {}};
    std::size_t wildcards = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        if (piece == "*") {
            if (++wildcards > kMaxPatternWildcards)
                return std::unexpected(PatternError::too_many_wildcards());
            result.segments.push_back(PatternSegment::star());
        } else if (piece == "**") {
            if (i + 1 != pieces.size()) {
                return std::unexpected(
                    PatternError::invalid_segment("** must be the last segment"));
            }
            if (++wildcards > kMaxPatternWildcards)
                return std::unexpected(PatternError::too_many_wildcards());
            result.segments.push_back(PatternSegment::double_star());
        } else if (is_literal_segment(piece)) {
            result.segments.push_back(PatternSegment::make_literal(std::string(piece)));
        } else {
            // Reached by empty pieces and by pieces that mix a star with text, such as "v*"; a
            // wildcard must fill its whole segment.
            return std::unexpected(PatternError::invalid_segment(std::string(piece)));
        }
    }
    return result;
}

std::expected<ParsedRule, RuleParseError> parse_protection_tag_with_warnings(
    const std::vector<std::string>& values) {
    if (values.size() < 2) return std::unexpected(RuleParseError::missing_rule());
    auto pattern = RefPattern::parse(values[0]);
    if (!pattern)
        return std::unexpected(RuleParseError::invalid_pattern(std::move(pattern.error())));

    ParsedRule parsed{ProtectionRule{std::move(*pattern), std::nullopt, false, false, false}, {}};
    ProtectionRule& rule = parsed.rule;
    for (std::size_t i = 1; i < values.size(); ++i) {
        const std::string& word = values[i];
        if (word.size() >= 5 && word.starts_with("push:")) {
            const std::string role_text = word.substr(5);
            auto role = sdk::member_role_from_str(role_text);
            // Fails both for text that names no role and for a known role that ranks zero.
            if (!role || privilege(*role) == 0) {
                return std::unexpected(RuleParseError::invalid_push_role(role_text));
            }
            // With several push words the highest role wins in either order: member then admin
            // gives admin (2 > 1), and admin then member stays admin.
            if (!rule.push_role || privilege(*role) > privilege(*rule.push_role))
                rule.push_role = *role;
        } else if (word == "no-force-push") {
            rule.no_force_push = true;
        } else if (word == "no-delete") {
            rule.no_delete = true;
        } else if (word == "require-patch") {
            rule.require_patch = true;
        } else {
            // An unknown word does not fail the tag, so a tag holding nothing else still yields a
            // rule, with no push role and every flag false.
            parsed.warnings.push_back(word);
        }
    }
    return parsed;
}

// Drops the warnings; callers that need to report unknown words use the variant above.
std::expected<ProtectionRule, RuleParseError> parse_protection_tag(
    const std::vector<std::string>& values) {
    auto parsed = parse_protection_tag_with_warnings(values);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::move(parsed->rule);
}

std::expected<ParsedRules, RuleParseError> parse_protection_tags(
    const std::vector<std::vector<std::string>>& tags) {
    ParsedRules result;
    for (const auto& tag : tags) {
        // The emptiness test must come first, since tag[0] on an empty vector is undefined.
        if (tag.empty() || tag[0] != kProtectTagName) continue;
        // Tested before parsing, so a 51st protection tag gives this error even if it is malformed
        // too. Tags with other names don't count.
        if (result.rules.size() >= kMaxProtectionRules)
            return std::unexpected(RuleParseError::too_many_rules());
        const std::vector<std::string> values(tag.begin() + 1, tag.end());
        auto parsed = parse_protection_tag_with_warnings(values);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        result.rules.push_back(std::move(parsed->rule));
        for (auto& warning : parsed->warnings) result.warnings.push_back(std::move(warning));
    }
    return result;
}

}  // namespace korvel::core::git_perms
