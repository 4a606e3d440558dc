// Branch and tag protection rules of a repository announcement: the
// "korvel-protect" tag grammar, its ref patterns and the readers that turn
// such tags into checked rules. Nothing here matches refs or decides pushes.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/channel_name.h"

namespace korvel::core::git_perms {

inline constexpr std::string_view kProtectTagName = "korvel-protect";
inline constexpr std::size_t kMaxPatternBytes = 256;
inline constexpr std::size_t kMaxPatternWildcards = 3;
inline constexpr std::size_t kMaxProtectionRules = 50;

struct PatternSegment {
    enum class Kind { Literal, Star, DoubleStar };

    Kind kind = Kind::Literal;
    std::string literal;  // the segment's text, only for Literal

    static PatternSegment make_literal(std::string text) {
        return {Kind::Literal, std::move(text)};
    }
    static PatternSegment star() { return {Kind::Star, {}}; }
    static PatternSegment double_star() { return {Kind::DoubleStar, {}}; }

    friend bool operator==(const PatternSegment&, const PatternSegment&) = default;
};

class PatternError {
  public:
    enum class Kind { Empty, TooLong, MissingRefsPrefix, InvalidSegment, TooManyWildcards };

    static PatternError empty() { return {Kind::Empty, {}}; }
    static PatternError too_long() { return {Kind::TooLong, {}}; }
    static PatternError missing_refs_prefix() { return {Kind::MissingRefsPrefix, {}}; }
    static PatternError invalid_segment(std::string segment) {
        return {Kind::InvalidSegment, std::move(segment)};
    }
    static PatternError too_many_wildcards() { return {Kind::TooManyWildcards, {}}; }

    Kind kind() const { return kind_; }
    // The offending segment (InvalidSegment only).
    const std::string& segment() const { return segment_; }
    std::string text() const;

    friend bool operator==(const PatternError&, const PatternError&) = default;

  private:
    PatternError(Kind kind, std::string segment) : kind_(kind), segment_(std::move(segment)) {}

    Kind kind_;
    std::string segment_;
};

struct RefPattern {
    std::string raw;
    std::vector<PatternSegment> segments;

    static std::expected<RefPattern, PatternError> parse(std::string_view pattern);

    friend bool operator==(const RefPattern&, const RefPattern&) = default;
};

class RuleParseError {
  public:
    enum class Kind { MissingRule, TooManyRules, InvalidPattern, InvalidPushRole };

    static RuleParseError missing_rule() { return RuleParseError{Kind::MissingRule}; }
    static RuleParseError too_many_rules() { return RuleParseError{Kind::TooManyRules}; }
    static RuleParseError invalid_pattern(PatternError error) {
        RuleParseError e{Kind::InvalidPattern};
        e.pattern_error_ = std::move(error);
        return e;
    }
    static RuleParseError invalid_push_role(std::string role) {
        RuleParseError e{Kind::InvalidPushRole};
        e.role_ = std::move(role);
        return e;
    }

    Kind kind() const { return kind_; }
    const std::optional<PatternError>& pattern_error() const { return pattern_error_; }
    const std::string& role() const { return role_; }
    std::string text() const;

    friend bool operator==(const RuleParseError&, const RuleParseError&) = default;

  private:
    explicit RuleParseError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<PatternError> pattern_error_;
    std::string role_;
};

struct ProtectionRule {
    RefPattern pattern;
    std::optional<sdk::MemberRole> push_role;  // owner, admin or member only
    bool no_force_push = false;
    bool no_delete = false;
    bool require_patch = false;

    friend bool operator==(const ProtectionRule&, const ProtectionRule&) = default;
};

struct ParsedRule {
    ProtectionRule rule;
    std::vector<std::string> warnings;  // unknown rule words, in the order met
};

struct ParsedRules {
    std::vector<ProtectionRule> rules;
    std::vector<std::string> warnings;  // tag order, then word order
};

// `values` are the tag's texts after "korvel-protect": the pattern, then the
// rule words.
std::expected<ParsedRule, RuleParseError> parse_protection_tag_with_warnings(
    const std::vector<std::string>& values);
std::expected<ProtectionRule, RuleParseError> parse_protection_tag(
    const std::vector<std::string>& values);
// Reads every "korvel-protect" tag of an announcement; other tags are skipped.
std::expected<ParsedRules, RuleParseError> parse_protection_tags(
    const std::vector<std::vector<std::string>>& tags);

}  // namespace korvel::core::git_perms
