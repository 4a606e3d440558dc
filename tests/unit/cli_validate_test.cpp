// Argument checks and readers shared by the command groups.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/identifiers.h"
#include "cli/input.h"
#include "cli/publish.h"
#include "nostr/hex.h"
#include "nostr/nip19.h"
#include "sdk/message_diff.h"

namespace korvel::cli {
namespace {

std::string message_of(const CliError& error) {
    return error.text();
}

// parse_uuid reports why the text is no UUID, whereas validate_uuid repeats the text itself. Both
// start with "invalid UUID: ", so the test has to tell the two apart by what follows.
TEST(CliValidate, UuidFormsAndTheirTwoFailureTexts) {
    const char* accepted[] = {
        "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
        "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
        "6ba7b8109dad11d180b400c04fd430c8",
        "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
        "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
    };
    for (const char* text : accepted) {
        auto parsed = parse_uuid(text);
        ASSERT_TRUE(parsed) << text;
        // All five spellings come out in the same form, lower case with hyphens.
        EXPECT_EQ(parsed->to_string(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
        EXPECT_TRUE(validate_uuid(text)) << text;
    }
    // Surrounding spaces are not trimmed, so an otherwise good UUID with one space before or after
    // it is refused.
    for (const char* text : {" 6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                             "6ba7b810-9dad-11d1-80b4-00c04fd430c8 ", "nope", ""}) {
        auto parsed = parse_uuid(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().kind(), CliError::Kind::User);
        EXPECT_TRUE(message_of(parsed.error()).starts_with("invalid UUID: "))
            << message_of(parsed.error());
        EXPECT_NE(message_of(parsed.error()), std::string("invalid UUID: ") + text);
        auto validated = validate_uuid(text);
        ASSERT_FALSE(validated);
        EXPECT_EQ(message_of(validated.error()), std::string("invalid UUID: ") + text);
    }
}

TEST(CliValidate, EventIdsFromHexOrNote) {
    const std::string hex = "3bf0c63fcb93463407af97a5e5ee64fa883d107ef9e558472c4eb9aaaefa459d";
    const std::string upper = "3BF0C63FCB93463407AF97A5E5EE64FA883D107EF9E558472C4EB9AAAEFA459D";
    const nostr::Bytes32 id = *nostr::from_hex32(hex);
    const std::string note = nostr::encode_note(id);
    const std::string npub = nostr::encode_npub(id);
    EXPECT_EQ(parse_event_id(hex).value_or(""), hex);
    EXPECT_EQ(parse_event_id(upper).value_or(""), hex);
    EXPECT_EQ(parse_event_id(note).value_or(""), hex);
    EXPECT_EQ(parse_event_id("nostr:" + note).value_or(""), hex);
    // The npub carries the same 32 bytes as the note but a different prefix, and that alone must
    // get it refused, with or without "nostr:". The others are one digit short, one digit long,
    // padded or empty.
    for (const auto& bad :
         {hex.substr(1), hex + "0", npub, "nostr:" + npub, " " + hex, std::string("")}) {
        auto parsed = parse_event_id(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(message_of(parsed.error()), "invalid event ID: Invalid event ID");
    }
}

TEST(CliValidate, Hex64RepoIdAndContentSize) {
    // Upper-case digits pass here. Only length and digits matter: 63 letters plus "g" or a space
    // has the right length and still fails.
    EXPECT_TRUE(validate_hex64(std::string(64, 'A')));
    for (const auto& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                            std::string(63, 'a') + " "}) {
        auto checked = validate_hex64(bad);
        ASSERT_FALSE(checked);
        EXPECT_EQ(message_of(checked.error()), "must be a 64-character hex string: " + bad);
    }

    struct Case {
        std::string id;
        std::string error;  // empty: accepted
    };
    // When an id breaks several rules the first check decides the text: ".hidden/x" has a bad
    // slash as well but is reported for its leading dot. Lengths 64 and 65 lie on either side of
    // the limit.
    const Case repo_cases[] = {
        {"my-repo_1.2", ""},
        {"", "repo ID must be 1-64 characters (got 0)"},
        {std::string(65, 'a'), "repo ID must be 1-64 characters (got 65)"},
        {std::string(64, 'a'), ""},
        {".hidden/x", "repo ID must not start with '.'"},
        {"a..b", "repo ID must not contain '..'"},
        {"a/b", "repo ID contains invalid characters (allowed: a-z A-Z 0-9 . _ -): a/b"},
        {"a b", "repo ID contains invalid characters (allowed: a-z A-Z 0-9 . _ -): a b"},
    };
    for (const auto& c : repo_cases) {
        auto checked = validate_repo_id(c.id);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << c.id;
        } else {
            ASSERT_FALSE(checked) << c.id;
            EXPECT_EQ(message_of(checked.error()), c.error);
        }
    }

    // The limit is inclusive: 65536 bytes pass and 65537 do not.
    EXPECT_TRUE(validate_content_size(std::string(65536, 'x')));
    auto too_big = validate_content_size(std::string(65537, 'x'));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(message_of(too_big.error()), "content exceeds maximum size (65537 > 65536 bytes)");
    std::string wide;
    // The size counts bytes and not characters: 30000 euro signs of 3 bytes make 90000 bytes, over
    // the limit although the character count is below it.
    for (int i = 0; i < 30000; ++i) wide += "\u20ac";
    EXPECT_FALSE(validate_content_size(wide));
}

// A FILE* holding the given bytes, as standard input would.
std::FILE* input_of(const std::string& bytes) {
    // The caller closes the file, and closing also removes it, since tmpfile leaves nothing
    // behind.
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Goes back to the first byte. Without this a read would start at the end of what was just
    // written, and C also requires a reposition between writing and reading one stream.
    std::rewind(file);
    return file;
}

// The text read, or "?".
std::string text_of(const std::expected<InputText, CliError>& read) {
    return read ? read->text : "?";
}

TEST(CliValidate, OnlyASingleHyphenReadsStandardInput) {
    // One stream serves all the values. The four that are not "-" must leave it untouched, or the
    // read after the loop would no longer find the whole text.
    std::FILE* in = input_of("from stdin\n");
    for (const auto& value :
         {std::string(" -"), std::string("--"), std::string(""), std::string("text")}) {
        EXPECT_EQ(text_of(read_or_stdin(value, in, 64)), value);
    }
    EXPECT_EQ(text_of(read_or_stdin("-", in, 64)), "from stdin\n");
    std::fclose(in);

    // Neither byte can occur in UTF-8. The failure is of kind Other, unlike the User kind given
    // for a path that cannot be read.
    std::FILE* bad = input_of("\xff\xfe");
    auto refused = read_or_stdin("-", bad, 64);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CliError::Kind::Other);
    EXPECT_EQ(message_of(refused.error()),
              "failed to read stdin: stream did not contain valid UTF-8");
    std::fclose(bad);
}

TEST(CliValidate, ReadsFilesAndNamesTheQuotedPathOnFailure) {
    auto dir = std::filesystem::temp_directory_path() / "korvel_cli_validate_test";
    std::filesystem::create_directories(dir);
    auto path = (dir / "diff.txt").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(path) << "line\n";
    EXPECT_EQ(text_of(read_file_or_stdin(path, stdin, 64)), "line\n");

    // The quotes in the file name must come out escaped, because the message puts the path in
    // quotes itself.
    auto missing = read_file_or_stdin((dir / "no \"such\".txt").string(), stdin, 64);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CliError::Kind::User);
    EXPECT_EQ(message_of(missing.error()),
              "failed to read \"" + dir.string() +
                  "/no \\\"such\\\".txt\": No such file or directory (os error 2)");

    // A directory exists, so this is a different failure from the missing file: 21 is EISDIR on
    // Linux, 2 is ENOENT.
    auto directory = read_file_or_stdin(dir.string(), stdin, 64);
    ASSERT_FALSE(directory);
    EXPECT_NE(message_of(directory.error()).find("(os error 21)"), std::string::npos);

    std::FILE* in = input_of("piped");
    EXPECT_EQ(text_of(read_file_or_stdin("-", in, 64)), "piped");
    std::fclose(in);
    std::filesystem::remove_all(dir);
}

TEST(CliValidate, BoundedReadsKeepOneBytePastTheLimitAndCountOrLeaveTheRest) {
    const std::string x(65535, 'x');  // a character after it straddles the reader's blocks
    struct Case {
        const char* name;
        std::string input;
        std::size_t limit;
        Rest rest;
        // Bytes expected in the text: the whole input if it is no longer than the limit plus one,
        // otherwise the limit plus one.
        std::size_t kept;
        // With Rest::Count this is the full length of the input; with Rest::Leave it stops at what
        // was kept, 65537 for an input of 70000.
        std::uint64_t length;
        // False when the rest was left unread, and length_text then says "more than" the limit
        // instead of a number.
        bool ended;
        // Judges only what was read. A bad byte at offset 100000 is found when counting and goes
        // unnoticed when the rest is left.
        bool utf8;
        std::string length_text;
    };
    // A character cut by the limit is not an error, since its other bytes may follow: 1000 letters
    // and the first byte of a euro sign still count as valid. The same cut at the end of the input
    // is invalid, because nothing more can come.
    const Case cases[] = {
        {"short", "abc", 5, Rest::Count, 3, 3, true, true, "3"},
        {"one past the limit is kept whole", "abcdef", 5, Rest::Count, 6, 6, true, true, "6"},
        {"counted", std::string(70000, 'x'), 65536, Rest::Count, 65537, 70000, true, true, "70000"},
        {"left", std::string(70000, 'x'), 65536, Rest::Leave, 65537, 65537, false, true,
         "more than 65536"},
        {"three bytes across blocks", x + "\u20ac" + x, 10, Rest::Count, 11, 131073, true, true,
         "131073"},
        {"four bytes across blocks", x + "\U0001F600", 10, Rest::Count, 11, 65539, true, true,
         "65539"},
        {"bad sequence across blocks", x + "\xe2\x28\xa1", 10, Rest::Count, 11, 65538, true, false,
         "65538"},
        {"bad byte far past the limit, counted", std::string(100000, 'x') + "\xff", 1000,
         Rest::Count, 1001, 100001, true, false, "100001"},
        {"bad byte far past the limit, left", std::string(100000, 'x') + "\xff", 1000, Rest::Leave,
         1001, 1001, false, true, "more than 1000"},
        {"cut inside a character at the end of the input", "ab\xe2\x82", 10, Rest::Count, 4, 4,
         true, false, "4"},
        {"cut inside a character by the limit", std::string(1000, 'x') + "\u20ac", 1000,
         Rest::Leave, 1001, 1001, false, true, "more than 1000"},
    };
    for (const auto& c : cases) {
        std::FILE* in = input_of(c.input);
        auto read = read_bounded(in, c.limit, c.rest);
        std::fclose(in);
        ASSERT_TRUE(read) << c.name;
        // The kept text is a plain byte prefix, so it may end in the middle of a character.
        EXPECT_EQ(read->text, c.input.substr(0, c.kept)) << c.name;
        EXPECT_EQ(read->length, c.length) << c.name;
        EXPECT_EQ(read->ended, c.ended) << c.name;
        EXPECT_EQ(read->utf8, c.utf8) << c.name;
        EXPECT_EQ(read->length_text(), c.length_text) << c.name;
    }
}

TEST(CliValidate, ContentTooLongToKeepIsRefusedWithItsLength) {
    std::FILE* in = input_of(std::string(70000, 'y'));
    auto refused = read_content("-", in, 65536);
    std::fclose(in);
    ASSERT_FALSE(refused);
    // Too much content is of kind Other, and the message gives the true length of 70000, for which
    // the rest had to be counted after 65537 bytes were kept.
    EXPECT_EQ(refused.error().kind(), CliError::Kind::Other);
    EXPECT_EQ(message_of(refused.error()),
              "content exceeds maximum size of 65536 bytes (got 70000)");
    // One byte over is kept whole: the builder names it in its turn.
    in = input_of(std::string(65537, 'y'));
    EXPECT_EQ(read_content("-", in, 65536).value_or("?").size(), 65537u);
    std::fclose(in);
    // A value given directly is never refused here.
    EXPECT_EQ(read_content(std::string(70000, 'z'), nullptr, 65536).value_or("?").size(), 70000u);
}

TEST(CliValidate, TruncatesDiffsAtHunksThenLines) {
    const std::string marker = "\n\n[diff truncated \u2014 exceeded size limit]";
    // The size is in bytes: the dash takes three, the other 39 characters one each. The limits
    // below are written as 42 plus the room left for the diff.
    ASSERT_EQ(marker.size(), 42u);
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
        bool truncated;
    };
    const std::string hunks = "@@ a\nline1\n@@ b\nline2\n" + std::string(100, 'x');
    // In the second case 62 - 42 leaves 20 bytes, and the cut falls at the hunk start within them.
    // In the third the hunk start is at 0 and would leave nothing, so the last line feed, at
    // offset 5, is used. In the last, 4 bytes hold one euro sign and a third of the next, which is
    // dropped.
    const Case cases[] = {
        {"exact", 5, "exact", false},
        {hunks, 42 + 20, "@@ a\nline1" + marker,
         true},  // head "@@ a\nline1\n@@ b\nline" -> cut at "\n@@"
        {"\n@@ a\nline1 line1 line1\n" + std::string(80, 'y'), 42 + 20, "\n@@ a" + marker,
         true},                                                                 // "\n@@" only at 0
        {std::string(100, 'z'), 42 + 10, std::string(10, 'z') + marker, true},  // no line feed
        {std::string(100, 'z'), 10, marker, true},                              // max below marker
        {"\u20ac\u20ac\u20ac\u20ac" + std::string(100, 'q'), 42 + 4, "\u20ac" + marker,
         true},  // whole characters
    };
    for (const auto& c : cases) {
        auto [text, truncated] = sdk::truncate_diff(c.text, c.max);
        EXPECT_EQ(text, c.expected) << c.text.substr(0, 30);
        EXPECT_EQ(truncated, c.truncated);
        // Below 42 there is no room even for the marker, which is still returned whole, so the
        // result may then exceed the limit.
        if (c.max >= 42) {
            EXPECT_LE(text.size(), c.max);
        }
    }
}

TEST(CliValidate, InfersLanguagesFromTheLastExtension) {
    // Matching is case-sensitive, and a name without a dot is looked up as a whole: "dockerfile"
    // is known, "Dockerfile" is not. Of "a.tar.gz" only "gz" counts.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"src/main.rs", "rust"},
        {"a/b.tsx", "typescript"},
        {"x.HPP", std::nullopt},
        {"README.MD", std::nullopt},
        {"Dockerfile", std::nullopt},
        {"dockerfile", "dockerfile"},
        {"a.tar.gz", std::nullopt},
        {"dir.d/file", std::nullopt},
        {"file.", std::nullopt},
        {"x.yml", "yaml"},
        {"s.zsh", "bash"},
    };
    for (const auto& [path, language] : cases)
        EXPECT_EQ(sdk::infer_language(path), language) << path;
}

TEST(CliValidate, BuilderErrorsBecomeUserOrOther) {
    // Bad input is the user's to correct and keeps its text unchanged, while content that is too
    // large maps to Other.
    CliError user = sdk_error(sdk::SdkError::invalid_input("bad thing"));
    EXPECT_EQ(user.kind(), CliError::Kind::User);
    EXPECT_EQ(user.text(), "bad thing");
    // The limit comes first and the actual size second, as the resulting text shows.
    CliError other = sdk_error(sdk::SdkError::content_too_large(65536, 70000));
    EXPECT_EQ(other.kind(), CliError::Kind::Other);
    EXPECT_EQ(other.text(), "content exceeds maximum size of 65536 bytes (got 70000)");
    EXPECT_EQ(sdk_error(sdk::SdkError::too_many_mentions()).text(), "too many mentions (max 50)");
}

}  // namespace
}  // namespace korvel::cli
