/*
 * Pins the string helpers behind the message-writing commands: the JSON printed for a send, the
 * Markdown line for an attachment, and the title and language worked out for a diff. Results are
 * compared whole, so key order, spacing and the leading newline all count as output. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include "cli/commands/messages/write.h"

namespace {

namespace messages = korvel::cli::messages;

TEST(SendOutput, AddsTheMentionKeysToAnObjectAnswer) {
    struct Case {
        const char* answer;
        std::vector<std::string> keys;
        const char* printed;
    };
    // Object answers come back with sorted keys and gain mention_pubkeys even when no key was
    // given. Text that isn't JSON is wrapped under "response", while a JSON array or string passes
    // through and the keys are dropped.
    const Case cases[] = {
        {R"({"message":"","event_id":"abc","accepted":true})",
         {"k1"},
         R"({"accepted":true,"event_id":"abc","mention_pubkeys":["k1"],"message":""})"},
        {R"({"accepted":false,"message":"blocked: no"})",
         {},
         R"({"accepted":false,"event_id":"","mention_pubkeys":[],"message":"blocked: no"})"},
        {"rate limited", {"k1"}, R"({"mention_pubkeys":["k1"],"response":"rate limited"})"},
        {R"([1,"two"])", {"k1"}, R"([1,"two"])"},
        {R"({"ok":1})", {}, R"({"mention_pubkeys":[],"ok":1})"},
        {R"("text")", {"k1"}, R"("text")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messages::send_output(c.answer, c.keys), c.printed) << c.answer;
}

TEST(AttachmentLine, VideoTypesGetAVideoLinkEverythingElseAnImage) {
    EXPECT_EQ(messages::attachment_line("image/png", "http://r/a.png"),
              "\n![image](http://r/a.png)");
    EXPECT_EQ(messages::attachment_line("video/mp4", "http://r/b.mp4"),
              "\n![video](http://r/b.mp4)");
    // The match is case-sensitive: a capital V, like an empty type, gets the image form.
    EXPECT_EQ(messages::attachment_line("Video/mp4", "u"), "\n![image](u)");
    EXPECT_EQ(messages::attachment_line("", "u"), "\n![image](u)");
}

messages::SendDiffOptions diff_params(std::optional<std::string> file,
                                      std::optional<std::string> lang,
                                      std::optional<std::string> description) {
    messages::SendDiffOptions params;
    params.file = std::move(file);
    params.lang = std::move(lang);
    params.description = std::move(description);
    return params;
}

TEST(DiffMetadata, AltTitleNeedsAFileAndLanguageFallsBackToTheExtension) {
    struct Case {
        std::optional<std::string> file, lang, description;
        std::string alt;
        std::optional<std::string> language;
    };
    // Without a file the title is plain "Diff", whatever the description. A given language wins
    // even when empty, so "" for main.rs stays "" instead of becoming "rust".
    const Case cases[] = {
        {"src/main.rs", std::nullopt, "Fix the loop", "Diff: src/main.rs — Fix the loop", "rust"},
        {"src/main.rs", "", std::nullopt, "Diff: src/main.rs", ""},
        {"notes.txt", std::nullopt, std::nullopt, "Diff: notes.txt", std::nullopt},
        {std::nullopt, std::nullopt, "Only described", "Diff", std::nullopt},
        {std::nullopt, "go", std::nullopt, "Diff", "go"},
    };
    for (const auto& c : cases) {
        auto params = diff_params(c.file, c.lang, c.description);
        EXPECT_EQ(messages::diff_alt_title(params), c.alt);
        EXPECT_EQ(messages::diff_language(params), c.language) << c.alt;
    }
}

}  // namespace
