/*
 * Checks the byte and text helpers under the nostr code: hex, Base64, UTF-8, hashing, random
 * values and JSON. Fixed tables pin both results and exact error messages, so rewording an error
 * breaks a test. Long JSON strings are instead compared with what nlohmann::json makes of the same
 * text. The two small converters feed the other tests, and hex() itself relies on the decoder
 * under test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "nostr/base64.h"
#include "nostr/hash.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/long_strings.h"
#include "nostr/random.h"
#include "nostr/utf8.h"

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}
// Takes the value unchecked, so pass only well-formed hex.
std::vector<std::uint8_t> hex(std::string_view text) {
    return nostr::from_hex(text).value();
}

TEST(Hex, RoundTripsAndNamesTheFault) {
    EXPECT_EQ(nostr::to_hex(hex("00ff10aB")), "00ff10ab");
    EXPECT_TRUE(nostr::from_hex("").value().empty());
    EXPECT_TRUE(nostr::is_hex("0aF"));
    EXPECT_FALSE(nostr::is_hex("0ag"));
    // Positions count bytes from zero, and control characters and quotes are shown escaped. A bad
    // byte is shown as the code point of the same number: "é" is c3 a9, so the message names
    // U+00C3, itself written c3 83.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "Odd number of digits"},
        {"0g", "Invalid character 'g' at position 1"},
        {"zz", "Invalid character 'z' at position 0"},
        {"00 1", "Invalid character ' ' at position 2"},
        {"\n0", "Invalid character '\\n' at position 0"},
        {"'0", "Invalid character '\\'' at position 0"},
        {"\x01"
         "0",
         "Invalid character '\\u{1}' at position 0"},
        {"\xc3\xa9", "Invalid character '\xc3\x83' at position 0"},
    };
    for (const auto& [text, message] : cases) {
        const auto decoded = nostr::from_hex(text);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error().message, message);
    }
    // Pins which fault is reported first. "abc" is both odd and too short for 3 bytes, and the odd
    // count wins; "abcdeg" has the right length, so its bad digit is named.
    EXPECT_EQ(nostr::from_hex_exact("abcd", 3).error().message, "Invalid string length");
    EXPECT_EQ(nostr::from_hex_exact("abc", 3).error().message, "Odd number of digits");
    EXPECT_EQ(nostr::from_hex_exact("abcdeg", 3).error().message,
              "Invalid character 'g' at position 5");
    EXPECT_EQ(nostr::from_hex32(std::string(62, 'a')).error().message, "Invalid string length");
    EXPECT_EQ(nostr::from_hex32(std::string(64, 'A')).value()[31], 0xaa);
}

TEST(Base64, EncodesBothAlphabets) {
    // The last row separates the alphabets: fb ff fe splits into the 6-bit values 62, 63, 63, 62,
    // giving "+//+" or "-__-". The URL form also drops the padding.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"\xfb\xff\xfe", "+//+", "-__-"},
    };
    for (const auto& [plain, standard, url] : cases) {
        EXPECT_EQ(nostr::base64_encode(plain), standard);
        EXPECT_EQ(nostr::base64url_encode(plain), url);
        EXPECT_EQ(nostr::base64_decode(standard).value(), bytes(plain));
    }
}

TEST(Base64, DecodeIsStrict) {
    // Besides wrong padding, whitespace and the URL alphabet, this refuses leftover bits that
    // aren't zero: "Zh==" would give the same byte as "Zg==", and "Zm9=" the same two as "Zm8=".
    const std::string bad[] = {"Zg",     "Zg=",  "Zg===", "Zm9v=", "=Zm9", "Z===", "Zm=v",
                               "Zm9v\n", "-__-", "Zh==",  "Zm9=",  "Zm 9", "===="};
    for (const auto& text : bad) EXPECT_FALSE(nostr::base64_decode(text).has_value()) << text;
}

TEST(Utf8, AcceptsWellFormedOnly) {
    // Noncharacters such as U+FFFF are well formed, and U+10FFFF is the last code point allowed.
    // The digit-led rows put a multibyte character or a fault after, or across, an 8-byte
    // boundary.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii \x7f", true},
        {"é 日本 😀 \xef\xbf\xbf \xf4\x8f\xbf\xbf", true},
        {"\xc3", false},                  // truncated
        {"\xc3\x28", false},              // bad continuation
        {"\xc0\xaf", false},              // overlong
        {"\xe0\x80\xaf", false},          // overlong
        {"\xed\xa0\x80", false},          // surrogate
        {"\xf4\x90\x80\x80", false},      // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},  // five bytes
        {"\x80", false},                  // lone continuation
        {"0123456789abcdef\xff", false},  // after whole blocks of ASCII
        {"01234567\xe6\x97\xa5"
         "abcdefgh",
         true},
        {"0123456\xe6\x97\xa5\xe6\x97", false},  // cut short after a block
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(nostr::is_valid_utf8(text), valid) << nostr::to_hex(bytes(text));
    // Counts code points, not bytes: these four take 1, 2, 3 and 4 bytes.
    EXPECT_EQ(nostr::utf8_length("aé日😀"), 4u);
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpartOnce) {
    // A cut-off but so far valid prefix becomes one U+FFFD, as f0 9f 98 does. In ed a0 80 the a0
    // can't follow ed, so no two bytes form a prefix and each is replaced alone.
    const std::string r = "\xef\xbf\xbd";
    const std::pair<std::string, std::string> cases[] = {
        {"é 日 😀", "é 日 😀"},
        {"é\xffé", "é" + r + "é"},
        {"a\xe2\x82", "a" + r},               // cut short: one replacement
        {"\xe2\x82\x28", r + "("},            // bad third byte
        {"\xf0\x9f\x98", r},                  // three of four bytes
        {"\xc0\xaf", r + r},                  // overlong lead: each byte
        {"\xed\xa0\x80", r + r + r},          // surrogate
        {"\x80\x80", r + r},                  // lone continuations
        {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(nostr::lossy_utf8(text), shown) << nostr::to_hex(bytes(text));
}

TEST(Hash, MatchesPublishedVectors) {
    EXPECT_EQ(nostr::to_hex(nostr::sha256(std::string_view("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231 test case 2.
    EXPECT_EQ(
        nostr::to_hex(nostr::hmac_sha256(bytes("Jefe"), bytes("what do ya want for nothing?"))),
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(nostr::to_hex(nostr::hmac_sha256({}, {})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // RFC 5869 test case 1.
    const auto prk = nostr::hkdf_extract(hex("000102030405060708090a0b0c"),
                                         hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"));
    EXPECT_EQ(nostr::to_hex(prk),
              "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    // 42 bytes take two 32-byte HMAC rounds, the second cut to 10 bytes.
    EXPECT_EQ(
        nostr::to_hex(nostr::hkdf_expand(prk, hex("f0f1f2f3f4f5f6f7f8f9"), 42).value()),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // HKDF numbers its rounds in one byte, which caps the output at 255 * 32 = 8160 bytes. A
    // length of zero is refused as well.
    EXPECT_FALSE(nostr::hkdf_expand(prk, {}, 0).has_value());
    EXPECT_FALSE(nostr::hkdf_expand(prk, {}, 255 * 32 + 1).has_value());
}

TEST(Hash, WipeClears) {
    std::vector<std::uint8_t> buffer = {1, 2, 3};
    nostr::wipe(buffer);
    // Wiping zeroes the contents but keeps the size.
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(3, 0));
    std::string text = "secret";
    nostr::wipe(text);
    EXPECT_EQ(text, std::string(6, '\0'));
}

TEST(Random, UuidIsVersion4AndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string uuid = nostr::uuid_v4();
        ASSERT_EQ(uuid.size(), 36u);
        for (const std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[dash], '-');
        EXPECT_EQ(uuid[14], '4');
        // The variant's top two bits are 10, which leaves 8, 9, a or b for this digit.
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
        std::string digits = uuid;
        std::erase(digits, '-');
        // to_hex writes lowercase, so surviving the round trip proves the digits were lowercase.
        // The is_hex test must come first, because hex() can't take a bad digit.
        EXPECT_TRUE(nostr::is_hex(digits) && digits == nostr::to_hex(hex(digits))) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(nostr::random_bytes(0).size(), 0u);
    EXPECT_NE(nostr::random_bytes(32), nostr::random_bytes(32));
}

TEST(Json, WritesCompactAndPrettyWithoutThrowing) {
    // The plain json type sorts its keys, so "a" is printed before "b". Only the newline and 0x01
    // are escaped; é, 0x7f and the slash stay raw.
    nlohmann::json value = {{"b", "é\n\x01\x7f/"}, {"a", {1, nullptr, true}}};
    EXPECT_EQ(nostr::json_compact(value), "{\"a\":[1,null,true],\"b\":\"é\\n\\u0001\x7f/\"}");
    EXPECT_EQ(nostr::json_pretty(value),
              "{\n  \"a\": [\n    1,\n    null,\n    true\n  ],\n  \"b\": \"é\\n\\u0001\x7f/\"\n}");
    nlohmann::ordered_json ordered = {{"z", 1}, {"a", 2}};
    EXPECT_EQ(nostr::json_compact(ordered), "{\"z\":1,\"a\":2}");
    EXPECT_EQ(nostr::json_pretty(nlohmann::ordered_json::object()), "{}");
    // Invalid UTF-8 is replaced, never thrown.
    const nlohmann::json broken = std::string(
        "a\xff"
        "b\xc3");
    // The literals are split because a "b" right after a \x escape would be read as another hex
    // digit.
    EXPECT_EQ(nostr::json_compact(broken),
              "\"a\xef\xbf\xbd"
              "b\xef\xbf\xbd\"");
    EXPECT_EQ(
        nostr::json_pretty(nlohmann::ordered_json{{"k", std::string("\xed\xa0\x80")}}).find('\xed'),
        std::string::npos);
}

// Long strings are read beside the library (which would hold each one
// twice over): whatever it reads, the same tree, and whatever it refuses,
// its own error.
TEST(Json, ReadsLongStringsAsTheLibraryDoes) {
    const std::size_t n = nostr::kLongStringBytes;
    const std::string plain(n, 'a');
    // Six source characters decode to one NUL, so this string is long in the text but about a
    // sixth of that once decoded. The NULs also show up any code that stops at a terminator.
    std::string escaped;
    for (std::size_t i = 0; i < n / 6; ++i) escaped += "\\u0000";
    const std::string mixed = "é\\n\\\"\\\\\\/\\b\\f\\r\\t\\u00e9\\uD83D\\uDE00日😀" + plain;
    const std::string valid[] = {
        "[{\"content\":\"" + plain + "\",\"kind\":1}]",
        "[{\"content\":\"" + escaped + "\"},\"" + mixed + "\",{\"" + plain + "\":[\"" + mixed +
            "\"]}]",
        "[\"" + plain + "\"]",
        "\"" + mixed + "\"",
    };
    for (const auto& text : valid) {
        const nlohmann::json expected = nlohmann::json::parse(text);
        EXPECT_EQ(nostr::parse_json(text).value(), expected);
    }
    // Each fault at the far end of a long string, and one after it.
    const std::string invalid[] = {
        "[\"" + plain + "\\x\"]",
        "[\"" + plain + "\\uD83D\"]",
        "[\"" + plain + "\\uDE00\"]",
        "[\"" + plain + "\\u12G4\"]",
        "[\"" + plain + std::string(1, '\x01') + "\"]",
        "[\"" + plain + "\xc3\"]",
        "[\"" + plain + "\xed\xa0\x80\"]",
        "[\"" + plain,
        "[\"" + plain + "\", tru]",
        "[\"" + plain + "\"]]",
    };
    for (const auto& text : invalid) {
        // Stays empty if the library accepts the text, and the assertion below then stops the
        // test, since there would be no error to compare.
        std::string expected;
        try {
            [[maybe_unused]] const nlohmann::json never = nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception& error) {
            expected = error.what();
        }
        ASSERT_FALSE(expected.empty());
        // The library's message includes where parsing failed, so the position must match too, not
        // just the kind of fault.
        EXPECT_EQ(nostr::parse_json(text).error(), expected);
    }
}

}  // namespace
