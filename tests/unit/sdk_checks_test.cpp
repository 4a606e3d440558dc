/*
 * Tests the small validators and text helpers that work on raw input strings. The hex checks
 * return the value in lower case or an error naming the field, the size check counts bytes, and
 * quoted makes input readable inside messages. The unicode helpers trim and count by character,
 * and must also cope with bytes that are not UTF-8. Error texts are compared in full, so changing
 * the wording of a message breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/checks.h"
#include "sdk/checks_unicode.h"

namespace korvel::sdk {
namespace {

TEST(SdkChecks, PubkeyHexAcceptsEitherCaseAndLowerCases) {
    const std::string upper(64, 'A');
    auto ok = check_pubkey_hex(upper, "target_pubkey");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, std::string(64, 'a'));

    // The third input has the right length, 63 + 1 = 64, so it can fail only on the letter g.
    const std::string bad_inputs[] = {std::string(63, 'a'), std::string(65, 'a'),
                                      std::string(63, 'a') + "g", ""};
    for (const auto& input : bad_inputs) {
        auto r = check_pubkey_hex(input, "target_pubkey");
        ASSERT_FALSE(r) << input;
        EXPECT_EQ(r.error().kind(), SdkError::Kind::InvalidInput);
        EXPECT_EQ(r.error().text(),
                  "invalid input: target_pubkey must be a 64-character hex pubkey");
    }
}

TEST(SdkChecks, HexExactNamesTheValueAndLength) {
    // The length is 32 + 32 = 64. Letters are lowered and digits stay as they are. This check says
    // "hex string" where the key check says "hex pubkey".
    auto ok = check_hex_exact(std::string(32, 'F') + std::string(32, '0'), "report_event_id");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, std::string(32, 'f') + std::string(32, '0'));
    auto bad = check_hex_exact("abc", "report_event_id");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(),
              "invalid input: report_event_id must be a 64-character hex string");
}

TEST(SdkChecks, HexLenHasNoUpperBoundAndQuotesTheValue) {
    // The second argument is a minimum. The third value has exactly 7 digits and passes, so the
    // bound is inclusive.
    EXPECT_TRUE(check_hex_len(std::string(40, 'a'), 7, "commit_sha"));
    EXPECT_TRUE(check_hex_len(std::string(200, 'B'), 7, "commit_sha"));
    EXPECT_TRUE(check_hex_len("abcdef0", 7, "commit_sha"));
    struct Case {
        std::string value;
        std::string text;
    };
    // "abcde" is too short, while "abcdefg" has 7 characters but g is not a hex digit. Both get
    // the same text. The last value shows its quote and backslash escaped inside the message.
    const Case cases[] = {
        {"abcde",
         "invalid diff metadata: commit_sha must be at least 7 hex characters (got \"abcde\")"},
        {"abcdefg",
         "invalid diff metadata: commit_sha must be at least 7 hex characters (got \"abcdefg\")"},
        {"a\"b\\cdef1",
         "invalid diff metadata: commit_sha must be at least 7 hex characters (got "
         "\"a\\\"b\\\\cdef1\")"},
    };
    for (const auto& c : cases) {
        auto r = check_hex_len(c.value, 7, "commit_sha");
        ASSERT_FALSE(r) << c.value;
        EXPECT_EQ(r.error().kind(), SdkError::Kind::InvalidDiffMeta);
        EXPECT_EQ(r.error().text(), c.text);
    }
}

TEST(SdkChecks, TagRefusesAnEmptyList) {
    auto empty = tag({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "invalid tag: Empty tag");
    auto one = tag({"t"});
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (nostr::Tag{"t"}));
    // Only the list itself must not be empty. The blank third item is kept, which matters because
    // the meaning of later items depends on their position.
    auto with_empty = tag({"e", "id", "", "reply"});
    ASSERT_TRUE(with_empty);
    EXPECT_EQ(with_empty->size(), 4u);
}

TEST(SdkChecks, ContentSizeCountsBytes) {
    // The limit is inclusive: 65536 bytes pass and 65537 are refused.
    EXPECT_TRUE(check_content_size(std::string(kMaxContentBytes, 'x'), kMaxContentBytes));
    auto over = check_content_size(std::string(kMaxContentBytes + 1, 'x'), kMaxContentBytes);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "content exceeds maximum size of 65536 bytes (got 65537)");
    std::string wide;
    // 22000 characters of 3 bytes make 66000 bytes. A count of characters would let this text
    // through.
    for (int i = 0; i < 22000; ++i) wide += "\xE2\x82\xAC";  // euro sign, three bytes
    auto multi = check_content_size(wide, kMaxContentBytes);
    ASSERT_FALSE(multi);
    EXPECT_EQ(multi.error().actual(), 66000u);
}

TEST(SdkChecks, QuotedFormEscapesLikeADebugString) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"it's", "\"it's\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
        {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // A combining acute accent standing alone, and after a letter.
        {"\xCC\x81", "\"\\u{301}\""},
        {"e\xCC\x81", "\"e\\u{301}\""},
        // No-break space, zero-width space, line separator, private use.
        {"\xC2\xA0\xE2\x80\x8B\xE2\x80\xA8\xEE\x80\x80", "\"\\u{a0}\\u{200b}\\u{2028}\\u{e000}\""},
        // Bytes that are not UTF-8.
        {"a\xFF\xC3", "\"a\\xff\\xc3\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << c.in;
}

TEST(SdkUnicode, TrimDropsEveryWhiteSpaceCharacter) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Only the two ends are trimmed: the space inside "a b" stays. A stray byte ends the trimming
    // but does not prevent it, so "a\x80 " still loses its last space.
    const Case cases[] = {
        {"  hi  ", "hi"},
        {"\t\n\v\f\r hi", "hi"},
        // NEL, NBSP, ogham space, en quad, hair space, LS, PS, NNBSP, MMSP, ideographic space
        {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
         "a b"
         "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
         "a b"},
        // Zero-width space is not White_Space.
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"\xE3\x80\x80", ""},
        {"\xC3\xA9\xE3\x80\x80", "\xC3\xA9"},
        // Bytes that are not UTF-8 are kept, and so is a space cut short.
        {"a\x80 ", "a\x80"},
        {" \xFF\t", "\xFF"},
        {"x\xE3\x80", "x\xE3\x80"},
        {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode::trim(c.in), c.out) << c.in;
}

TEST(SdkUnicode, CharCountCountsScalarValues) {
    EXPECT_EQ(unicode::char_count(""), 0u);
    EXPECT_EQ(unicode::char_count("abc"), 3u);
    // Six bytes, one character of four and one of two, count as 2.
    EXPECT_EQ(unicode::char_count("\xF0\x9F\x98\x80\xC3\xA9"), 2u);
    // Neither byte can start a UTF-8 character, so each counts as one.
    EXPECT_EQ(unicode::char_count("\xFF\xFE"), 2u);
}

}  // namespace
}  // namespace korvel::sdk
