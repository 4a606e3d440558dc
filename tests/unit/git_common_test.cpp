// The origin tag of git events and the small option readers the git groups
// share.
#include "cli/commands/git_common.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace korvel::cli {
namespace {

const std::string kUuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// The returned lookup owns the map, so it can outlive the call. A name missing from the map gives
// nullopt, while one mapped to "" gives an empty string; the origin tests depend on that
// difference between unset and empty.
EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

// Each call makes a fresh event, so one can be given away to the function under test and another
// can supply the tags to expect.
sdk::UnsignedEvent issue_event() {
    sdk::UnsignedEvent event;
    event.kind = sdk::kKindGitIssue;
    event.tags = {{"a", "30617:abc:repo"}, {"subject", "s"}};
    return event;
}

// The channel is looked at first, and when it is usable the agent name is not even checked, so the
// broken "a\tb" does no harm beside it. The agent name counts only when the channel is unset or
// not UTF-8. White space round either value is removed, and an agent name may be as long as 256
// bytes.
TEST(GitProvenance, AddsAtMostOneOriginTagAfterTheBuildersTags) {
    const std::string name256(256, 'n');
    struct Case {
        const char* label;
        std::map<std::string, std::string> env;
        std::optional<nostr::Tag> added;  // nullopt: unchanged
    };
    const Case cases[] = {
        {"neither set", {}, std::nullopt},
        {"channel only", {{"KORVEL_GIT_ORIGIN_CHANNEL_ID", kUuid}}, nostr::Tag{"h", kUuid}},
        {"channel wins over a broken agent name",
         {{"KORVEL_GIT_ORIGIN_CHANNEL_ID", kUuid}, {"KORVEL_GIT_ORIGIN_AGENT_NAME", "a\tb"}},
         nostr::Tag{"h", kUuid}},
        {"channel trimmed, upper case and braces kept",
         {{"KORVEL_GIT_ORIGIN_CHANNEL_ID", " \n{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}\t"}},
         nostr::Tag{"h", "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"}},
        {"channel not UTF-8 counts as unset",
         {{"KORVEL_GIT_ORIGIN_CHANNEL_ID", "\xff"}, {"KORVEL_GIT_ORIGIN_AGENT_NAME", "bot"}},
         nostr::Tag{"korvel-origin-agent", "bot"}},
        {"agent trimmed of Unicode white space",
         {{"KORVEL_GIT_ORIGIN_AGENT_NAME", "\xE3\x80\x80 helper \xC2\xA0"}},
         nostr::Tag{"korvel-origin-agent", "helper"}},
        {"agent of 256 bytes",
         {{"KORVEL_GIT_ORIGIN_AGENT_NAME", name256}},
         nostr::Tag{"korvel-origin-agent", name256}},
    };
    for (const auto& c : cases) {
        auto result = with_git_provenance(issue_event(), env_of(c.env));
        ASSERT_TRUE(result) << c.label << ": " << result.error().text();
        // Comparing the full list shows that the builder's tags are unchanged and that the origin
        // tag, if there is one, comes last and once.
        auto expected = issue_event().tags;
        if (c.added) expected.push_back(*c.added);
        EXPECT_EQ(result->tags, expected) << c.label;
    }
}

// A channel that is set but empty or blank is an error, even with a good agent name beside it; it
// does not fall back as an unset one does. An agent name fails at 257 bytes, when nothing is left
// after trimming, or with a control character in it. U+0085 stands between letters because at an
// end it could be trimmed as white space.
TEST(GitProvenance, RefusesBadOriginValues) {
    const char* channel_error = "invalid git origin channel ID";
    const char* agent_error = "invalid private-conversation agent name";
    struct Case {
        std::map<std::string, std::string> env;
        const char* message;
    };
    const Case cases[] = {
        {{{"KORVEL_GIT_ORIGIN_CHANNEL_ID", "not-a-uuid"}}, channel_error},
        {{{"KORVEL_GIT_ORIGIN_CHANNEL_ID", ""}, {"KORVEL_GIT_ORIGIN_AGENT_NAME", "bot"}},
         channel_error},
        {{{"KORVEL_GIT_ORIGIN_CHANNEL_ID", "  "}, {"KORVEL_GIT_ORIGIN_AGENT_NAME", "bot"}},
         channel_error},
        {{{"KORVEL_GIT_ORIGIN_AGENT_NAME", std::string(257, 'n')}}, agent_error},
        {{{"KORVEL_GIT_ORIGIN_AGENT_NAME", "   "}}, agent_error},
        {{{"KORVEL_GIT_ORIGIN_AGENT_NAME", "a\tb"}}, agent_error},
        {{{"KORVEL_GIT_ORIGIN_AGENT_NAME", "a\x7f"}}, agent_error},
        {{{"KORVEL_GIT_ORIGIN_AGENT_NAME", "a\xC2\x85z"}}, agent_error},  // U+0085
    };
    for (const auto& c : cases) {
        auto result = with_git_provenance(issue_event(), env_of(c.env));
        ASSERT_FALSE(result) << c.message;
        // These errors are of kind Other, unlike those for bad option values, which are of kind
        // User.
        EXPECT_EQ(result.error().kind(), CliError::Kind::Other);
        EXPECT_EQ(result.error().message(), c.message);
    }
}

TEST(GitStatusWord, ExactWordsOnly) {
    const std::pair<const char*, int> words[] = {
        {"open", 0}, {"merged", 1}, {"resolved", 1}, {"closed", 2}, {"draft", 3}};
    // "merged" and "resolved" share the number 1. The fallback 9 belongs to no status, so a
    // refused word fails the comparison.
    for (const auto& [word, number] : words) EXPECT_EQ(parse_status(word).value_or(9), number);
    for (const char* word : {"Merged", "OPEN", "", " open", "applied"}) {
        auto result = parse_status(word);
        ASSERT_FALSE(result) << word;
        EXPECT_EQ(result.error().kind(), CliError::Kind::User);
        // The word is quoted just as it was given, even when empty or with its leading space.
        EXPECT_EQ(result.error().message(),
                  std::string("invalid status '") + word +
                      "' \xE2\x80\x94 expected one of: open, merged, resolved, closed, draft");
    }
}

// Three bars have to split the text into four parts, which are kept as text with their spaces and
// are not checked further. "Ann|a@b|1|" has an empty fourth part and passes, "Ann|a@b|1" has only
// three and fails, and even "|||" is accepted.
TEST(GitCommitter, ExactlyFourVerbatimParts) {
    auto full = parse_committer(" Ann | a@b |1700000000|-60");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->name, " Ann ");
    EXPECT_EQ(full->email, " a@b ");
    EXPECT_EQ(full->timestamp, "1700000000");
    EXPECT_EQ(full->offset_minutes, "-60");
    auto empty_offset = parse_committer("Ann|a@b|1|");
    ASSERT_TRUE(empty_offset);
    EXPECT_EQ(empty_offset->offset_minutes, "");
    EXPECT_TRUE(parse_committer("|||"));
    for (const char* bad : {"Ann|a@b|1|0|x", "Ann|a@b|1", "", "Ann"}) {
        auto result = parse_committer(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().kind(), CliError::Kind::User);
        EXPECT_EQ(result.error().message(),
                  "--committer must be 'name|email|timestamp|tz-offset-minutes'");
    }
}

// A temporary file in place of standard input. The destructor closes it, which also removes it
// from the disk.
struct StdinFile {
    std::FILE* file = std::tmpfile();
    explicit StdinFile(std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), file);
        // Writing leaves the position at the end, so without this a reader would find nothing.
        std::rewind(file);
    }
    ~StdinFile() { std::fclose(file); }
};

TEST(GitBody, FromTheValueAFileOrStandardInput) {
    auto path = std::filesystem::temp_directory_path() / "korvel_git_body_test.txt";
    // The stream is a temporary that closes at the end of this statement, so the text is on file
    // before it is read back.
    std::ofstream(path) << "from file";
    StdinFile in("from stdin");
    using Opt = std::optional<std::string>;
    // With neither option the body is a valid empty string. The fallback "x" would show up if the
    // call had failed.
    EXPECT_EQ(read_optional_body(std::nullopt, std::nullopt, in.file).value_or("x"), "");
    EXPECT_EQ(read_optional_body(Opt("text"), std::nullopt, in.file).value_or(""), "text");
    EXPECT_EQ(read_optional_body(std::nullopt, Opt(path.string()), in.file).value_or(""),
              "from file");
    EXPECT_EQ(read_optional_body(Opt("-"), std::nullopt, in.file).value_or(""), "from stdin");
    // The read before this used up the file, so it is set back for the next one.
    std::rewind(in.file);
    EXPECT_EQ(read_optional_body(std::nullopt, Opt("-"), in.file).value_or(""), "from stdin");

    StdinFile untouched("unread");
    auto both = read_optional_body(Opt("-"), Opt("-"), untouched.file);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().kind(), CliError::Kind::User);
    EXPECT_EQ(both.error().message(), "--body and --body-file are mutually exclusive");
    // The position is still 0: the clash of the two options is reported before any input is read.
    EXPECT_EQ(std::ftell(untouched.file), 0);

    auto missing = read_optional_body(std::nullopt, Opt("/nonexistent/body.txt"), in.file);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CliError::Kind::User);
    // Only the start is compared, because the reason after it depends on the system.
    EXPECT_TRUE(
        missing.error().message().starts_with("failed to read \"/nonexistent/body.txt\": "));
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace korvel::cli
