/*
 * Checks how ref patterns and the protection rules built on them are parsed. RefPattern::parse
 * splits a pattern into literal and wildcard segments; parse_protection_tag_with_warnings takes a
 * pattern followed by rule words, and parse_protection_tags picks the matching tags out of a whole
 * list and gathers their rules and warnings. Malformed input ends in an error with a fixed text,
 * while an unknown rule word just becomes a warning.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/protect.h"

namespace {

using korvel::sdk::MemberRole;
using namespace korvel::core::git_perms;

using Seg = PatternSegment;

TEST(RefPatternTest, ParsesLiteralsAndWildcards) {
    struct Case {
        std::string pattern;
        std::vector<PatternSegment> segments;
    };
    const std::vector<Case> cases = {
        {"refs/heads/main",
         {Seg::make_literal("refs"), Seg::make_literal("heads"), Seg::make_literal("main")}},
        {"refs/heads/*", {Seg::make_literal("refs"), Seg::make_literal("heads"), Seg::star()}},
        {"refs/tags/**",
         {Seg::make_literal("refs"), Seg::make_literal("tags"), Seg::double_star()}},
        {"refs/*/*/*", {Seg::make_literal("refs"), Seg::star(), Seg::star(), Seg::star()}},
        {"refs/*/*/**", {Seg::make_literal("refs"), Seg::star(), Seg::star(), Seg::double_star()}},
        {"refs/heads/..",
         {Seg::make_literal("refs"), Seg::make_literal("heads"), Seg::make_literal("..")}},
        {"refs/heads/release-1.2_x",
         {Seg::make_literal("refs"), Seg::make_literal("heads"),
          Seg::make_literal("release-1.2_x")}},
    };
    for (const auto& c : cases) {
        auto parsed = RefPattern::parse(c.pattern);
        ASSERT_TRUE(parsed) << c.pattern << ": " << parsed.error().text();
        // The original text is kept next to the segments, and the tag tests below identify rules
        // by it.
        EXPECT_EQ(parsed->raw, c.pattern);
        EXPECT_EQ(parsed->segments, c.segments) << c.pattern;
    }
}

TEST(RefPatternTest, RefusesBadPatternsWithTheirTexts) {
    struct Case {
        std::string pattern;
        PatternError::Kind kind;
        std::string text;
    };
    // "refs" without its slash lacks the prefix, and a doubled or trailing slash gives an empty
    // segment, quoted as "". The ** is refused anywhere but at the end. In the last case it is at
    // the end, yet it is the fourth wildcard, so the count decides.
    const std::vector<Case> cases = {
        {"", PatternError::Kind::Empty, "pattern is empty"},
        {"refs", PatternError::Kind::MissingRefsPrefix, "pattern must start with 'refs/'"},
        {"heads/main", PatternError::Kind::MissingRefsPrefix, "pattern must start with 'refs/'"},
        // Too long wins over the bad segments inside it.
        {"refs/" + std::string(252, '?'), PatternError::Kind::TooLong, "pattern exceeds 256 chars"},
        {"refs/**/main", PatternError::Kind::InvalidSegment,
         "invalid segment: \"** must be the last segment\""},
        {"refs/heads/", PatternError::Kind::InvalidSegment, "invalid segment: \"\""},
        {"refs//main", PatternError::Kind::InvalidSegment, "invalid segment: \"\""},
        {"refs/heads/fe*ture", PatternError::Kind::InvalidSegment, "invalid segment: \"fe*ture\""},
        {"refs/heads/a?b", PatternError::Kind::InvalidSegment, "invalid segment: \"a?b\""},
        {"refs/heads/a b", PatternError::Kind::InvalidSegment, "invalid segment: \"a b\""},
        {"refs/heads/[ab]", PatternError::Kind::InvalidSegment, "invalid segment: \"[ab]\""},
        {"refs/*/*/*/*", PatternError::Kind::TooManyWildcards, "pattern exceeds 3 wildcards"},
        {"refs/*/*/*/**", PatternError::Kind::TooManyWildcards, "pattern exceeds 3 wildcards"},
    };
    for (const auto& c : cases) {
        auto parsed = RefPattern::parse(c.pattern);
        ASSERT_FALSE(parsed) << c.pattern;
        EXPECT_EQ(parsed.error().kind(), c.kind) << c.pattern;
        EXPECT_EQ(parsed.error().text(), c.text) << c.pattern;
    }
}

TEST(RefPatternTest, LengthLimitCountsBytes) {
    // 5 + 251 = 256 bytes is the longest pattern accepted; the appended letter makes 257.
    const std::string at_limit = "refs/" + std::string(251, 'a');
    EXPECT_TRUE(RefPattern::parse(at_limit));
    EXPECT_EQ(RefPattern::parse(at_limit + "a").error().kind(), PatternError::Kind::TooLong);
    // 2-byte characters: 5 + 2*126 = 257 bytes, far fewer characters.
    std::string wide = "refs/";
    // Counted as characters this would be 5 + 126 = 131, well inside the limit, so TooLong can
    // come just from counting bytes.
    for (int i = 0; i < 126; ++i) wide += "\xc3\xa9";
    EXPECT_EQ(RefPattern::parse(wide).error().kind(), PatternError::Kind::TooLong);
}

TEST(ProtectionTagTest, ReadsRuleWords) {
    // The first value is the pattern and the rest are rule words; the tag's name is not included.
    // A push_role of nullopt means that no word set a role.
    struct Case {
        std::vector<std::string> values;
        std::optional<MemberRole> push_role;
        bool no_force_push, no_delete, require_patch;
        std::vector<std::string> warnings;
    };
    // With several push words the highest role wins whatever their order: member and admin give
    // Admin both ways round, and owner before admin stays Owner. Repeating a flag changes nothing.
    // Words are case-sensitive, and "push" without a colon or an empty word is a warning, not an
    // error. A lone unknown word still satisfies the need for one rule word and yields a rule with
    // nothing set.
    const std::vector<Case> cases = {
        {{"refs/heads/main", "push:admin", "no-force-push"},
         MemberRole::Admin,
         true,
         false,
         false,
         {}},
        {{"refs/heads/main", "push:member", "push:admin"},
         MemberRole::Admin,
         false,
         false,
         false,
         {}},
        {{"refs/heads/main", "push:admin", "push:member"},
         MemberRole::Admin,
         false,
         false,
         false,
         {}},
        {{"refs/heads/main", "push:owner", "push:admin"},
         MemberRole::Owner,
         false,
         false,
         false,
         {}},
        {{"refs/heads/main", "no-delete", "no-delete"}, std::nullopt, false, true, false, {}},
        {{"refs/heads/main", "require-patch"}, std::nullopt, false, false, true, {}},
        {{"refs/heads/main", "frobnicate"}, std::nullopt, false, false, false, {"frobnicate"}},
        {{"refs/heads/main", "No-Delete", "push", "", "no-delete"},
         std::nullopt,
         false,
         true,
         false,
         {"No-Delete", "push", ""}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_protection_tag_with_warnings(c.values);
        // The messages use values[1], so each case needs at least one word after its pattern.
        ASSERT_TRUE(parsed) << c.values[1] << ": " << parsed.error().text();
        EXPECT_EQ(parsed->rule.pattern.raw, c.values[0]);
        EXPECT_EQ(parsed->rule.push_role, c.push_role) << c.values[1];
        EXPECT_EQ(parsed->rule.no_force_push, c.no_force_push);
        EXPECT_EQ(parsed->rule.no_delete, c.no_delete);
        EXPECT_EQ(parsed->rule.require_patch, c.require_patch);
        EXPECT_EQ(parsed->warnings, c.warnings);

        // The plain variant must return the same rule; it differs in leaving out the warnings.
        auto rule = parse_protection_tag(c.values);
        ASSERT_TRUE(rule);
        EXPECT_EQ(*rule, parsed->rule);
    }
}

TEST(ProtectionTagTest, RefusesMalformedTags) {
    struct Case {
        std::vector<std::string> values;
        std::string text;
    };
    // A pattern alone is too short, since at least one word must follow it. Pattern errors keep
    // their own text behind "invalid pattern: ". After "push:" the role must be a known one in
    // lower case, and a wrong or empty role fails the whole tag, unlike an unknown word.
    const std::vector<Case> cases = {
        {{}, "korvel-protect tag needs pattern + at least one rule"},
        {{"refs/heads/main"}, "korvel-protect tag needs pattern + at least one rule"},
        {{"heads/main", "no-delete"}, "invalid pattern: pattern must start with 'refs/'"},
        {{"refs/heads/", "no-delete"}, "invalid pattern: invalid segment: \"\""},
        {{"refs/heads/main", "push:guest"}, "invalid role in push rule: \"guest\""},
        {{"refs/heads/main", "push:bot"}, "invalid role in push rule: \"bot\""},
        {{"refs/heads/main", "push:Owner"}, "invalid role in push rule: \"Owner\""},
        {{"refs/heads/main", "push:"}, "invalid role in push rule: \"\""},
        // An unknown word earlier does not save a bad role later.
        {{"refs/heads/main", "what", "push:root"}, "invalid role in push rule: \"root\""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_protection_tag_with_warnings(c.values);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().text(), c.text);
    }
    // The texts above do not show the error's kind, so it is checked once here, through the
    // variant without warnings.
    EXPECT_EQ(parse_protection_tag({"refs/heads/main", "push:guest"}).error().kind(),
              RuleParseError::Kind::InvalidPushRole);
}

TEST(ProtectionTagsTest, ReadsOnlyProtectTagsAndKeepsWarningOrder) {
    // Here each tag starts with its name. An empty tag is skipped without being indexed, and the
    // name comparison is case-sensitive: "Korvel-protect" is passed over, otherwise its bad
    // pattern would fail the read.
    const std::vector<std::vector<std::string>> tags = {
        {"d", "repo"},
        {"korvel-protect", "refs/heads/main", "b1", "no-delete", "b2"},
        {},
        {"name", "n"},
        {"Korvel-protect", "not a pattern"},
        {"korvel-protect", "refs/tags/*", "c1", "push:member"},
    };
    auto parsed = parse_protection_tags(tags);
    ASSERT_TRUE(parsed) << parsed.error().text();
    ASSERT_EQ(parsed->rules.size(), 2u);
    EXPECT_EQ(parsed->rules[0].pattern.raw, "refs/heads/main");
    EXPECT_TRUE(parsed->rules[0].no_delete);
    EXPECT_EQ(parsed->rules[1].push_role, MemberRole::Member);
    // Warnings from all tags end up in one flat list, ordered by tag and then by word, with
    // nothing to tell which rule they came from.
    EXPECT_EQ(parsed->warnings, (std::vector<std::string>{"b1", "b2", "c1"}));
}

TEST(ProtectionTagsTest, FiftyRulesAtMost) {
    std::vector<std::vector<std::string>> tags;
    // The list ends up with 100 tags, half of them unrelated, so a limit applied to the list's
    // length would already refuse it.
    for (int i = 0; i < 50; ++i) {
        tags.push_back({"korvel-protect", "refs/heads/b" + std::to_string(i), "no-delete"});
        tags.push_back({"t", "other tags do not count"});
    }
    auto fifty = parse_protection_tags(tags);
    ASSERT_TRUE(fifty);
    EXPECT_EQ(fifty->rules.size(), 50u);

    // The 51st is refused before it is parsed, even when malformed itself.
    tags.push_back({"korvel-protect"});
    // The added tag has no pattern and would give MissingRule if it were parsed; TooManyRules
    // therefore proves that the count is checked first.
    auto refused = parse_protection_tags(tags);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RuleParseError::Kind::TooManyRules);
    EXPECT_EQ(refused.error().text(), "exceeds max 50 rules per repo");
}

TEST(ProtectionTagsTest, FirstFailureEndsTheRead) {
    // The second tag lacks a rule word and the third has a bad pattern, which is a different kind
    // of error. Getting MissingRule shows that reading stops at the first fault in list order, and
    // the good first rule is not returned as a partial result.
    auto parsed = parse_protection_tags({{"korvel-protect", "refs/heads/main", "no-delete"},
                                         {"korvel-protect", "refs/heads/x"},
                                         {"korvel-protect", "bad", "no-delete"}});
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind(), RuleParseError::Kind::MissingRule);
}

}  // namespace
