/*
 * Checks how a UUID is read from text, refused with an exact message, and written back. The tables
 * feed Uuid::parse, whose result holds either a value or an error string, and to_string serves to
 * compare the parsed values. Accepted spellings must come out as one hyphenated lower-case text,
 * while refusals are compared by their full wording, so rewording an error breaks a test here.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/uuid.h"

namespace korvel::sdk {
namespace {

constexpr const char* kHyphenated = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(SdkUuid, ParsesEveryStandardFormToTheSameValue) {
    const std::string forms[] = {
        kHyphenated,
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "67E5504410B1426F9247BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-BB680E5FE0C8",
    };
    for (const auto& form : forms) {
        auto parsed = Uuid::parse(form);
        // The streamed error() is evaluated only when the assertion fails, which is when the
        // result holds an error.
        ASSERT_TRUE(parsed) << form << ": " << parsed.error();
        EXPECT_EQ(parsed->to_string(), kHyphenated) << form;
    }
}

TEST(SdkUuid, DescribesWhatIsWrong) {
    struct Case {
        std::string input;
        std::string error;
    };
    // Character positions are 1-based and count the prefix: `urn:uuid:` takes 9, so the 36th
    // character of the UUID is at 45. Groups are numbered from 0. A bad character is reported
    // ahead of a wrong group count, as in the four-group input ending in a two-byte character.
    const Case cases[] = {
        {"", "invalid length: expected length 32 for simple format, found 0"},
        {"67e5504410b1426f9247bb680e5fe0c",
         "invalid length: expected length 32 for simple format, found 31"},
        {" 67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found ` ` at 1"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8 ", "invalid character: found ` ` at 37"},
        {"67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 36"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0cx}", "invalid character: found `x` at 37"},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cz", "invalid character: found `z` at 45"},
        {"67e55044-10b1-426f-9247\xC3\xA9", "invalid character: found `\xC3\xA9` at 24"},
        {"67e55044-10b1-426f", "invalid group count: expected 5, found 3"},
        {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8",
         "invalid group length in group 0: expected 8, found 7"},
        {"67e55044-10b1-426f9-247-bb680e5fe0c8",
         "invalid group length in group 2: expected 4, found 5"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c",
         "invalid group length in group 4: expected 12, found 11"},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8a",
         "invalid group length in group 4: expected 12, found 13"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c\xFF", "non-UTF8 input"},
    };
    for (const auto& c : cases) {
        auto parsed = Uuid::parse(c.input);
        ASSERT_FALSE(parsed) << c.input;
        EXPECT_EQ(parsed.error(), c.error) << c.input;
    }
}

TEST(SdkUuid, WritesHyphenatedLowerCase) {
    Uuid::Bytes bytes{};
    // Sixteen distinct bytes, 0xA0 to 0xAF, make a swapped or dropped byte visible in the text.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(Uuid(bytes).to_string(), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
    EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace korvel::sdk
