#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "client/blob_descriptor.h"
#include "client/media.h"
#include "client/sniff.h"
#include "doctext_heap_limit.h"
#include "nostr/base64.h"
#include "nostr/event.h"
#include "nostr/json.h"

namespace {

using korvel::BlobDescriptor;
using korvel::build_imeta_tag;
using korvel::parse_blob_descriptor;

const std::string kRequired =
    R"("url":"http://r/media/ab.png","sha256":"ab","size":12,"type":"image/png","uploaded":1700000000)";

TEST(BlobDescriptor, ReadsRequiredAndOptionalFields) {
    auto d = parse_blob_descriptor(
        "{" + kRequired +
        R"(,"dim":"640x480","blurhash":"LKO2","thumb":"http://r/t.jpg","duration":12.5,"magnet":{"x":1}})");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->url, "http://r/media/ab.png");
    EXPECT_EQ(d->size, 12u);
    EXPECT_EQ(d->uploaded, 1700000000);
    EXPECT_EQ(d->dim, "640x480");
    EXPECT_EQ(d->duration, 12.5);

    auto nulls = parse_blob_descriptor("{" + kRequired + R"(,"dim":null,"duration":null})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->dim);
    EXPECT_FALSE(nulls->duration);
    EXPECT_EQ(nostr::json_compact(korvel::blob_descriptor_json(*nulls)), "{" + kRequired + "}");
}

TEST(BlobDescriptor, RefusesMissingDuplicateAndMistypedFields) {
    struct Case {
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {R"({"url":"u","sha256":"s","size":1,"type":"t"})", "missing field `uploaded`"},
        {R"({"uploaded":1,"type":"t"})", "missing field `url`"},
        {R"({"url":"u","sha256":"s","size":1,"type":"t","uploaded":1,"url":"v"})",
         "duplicate field `url`"},
        {R"({"url":"u","sha256":"s","size":1,"type":"t","uploaded":1,"dim":"a","dim":"b"})",
         "duplicate field `dim`"},
        {R"({"url":"u","sha256":"s","size":-1,"type":"t","uploaded":1})",
         "invalid type for field `size`: expected an unsigned integer"},
        {R"({"url":"u","sha256":"s","size":1.5,"type":"t","uploaded":1})",
         "invalid type for field `size`: expected an unsigned integer"},
        {R"({"url":1,"sha256":"s","size":1,"type":"t","uploaded":1})",
         "invalid type for field `url`: expected a string"},
        {R"([1,2])", "invalid type: expected a blob descriptor object"},
        // An unknown member nested a million deep costs no more than twice
        // its size: a tree of it would take fifty times it.
        {R"({"url":"u","sha256":"s","size":1,"type":"t","uploaded":1,"x":)" +
             std::string(1 << 20, '[') + "}",
         "nesting exceeds 512 levels"},
    };
    for (const auto& c : cases) {
        const doctext_fixture::HeapLimit limit(2 * c.body.size() + (std::size_t{1} << 20));
        auto d = parse_blob_descriptor(c.body);
        ASSERT_FALSE(d) << c.body;
        EXPECT_EQ(d.error(), c.error);
    }
    EXPECT_FALSE(parse_blob_descriptor("<html>Not Found</html>"));
}

TEST(BlobDescriptor, WritesKeysInDeclarationOrder) {
    BlobDescriptor d{"u", "s", 3, "image/gif", -5, "1x1", std::nullopt, "t", 30.0};
    EXPECT_EQ(
        nostr::json_compact(korvel::blob_descriptor_json(d)),
        R"({"url":"u","sha256":"s","size":3,"type":"image/gif","uploaded":-5,"dim":"1x1","thumb":"t","duration":30.0})");
    d.duration = std::numeric_limits<double>::infinity();
    EXPECT_EQ(korvel::blob_descriptor_json(d)["duration"], nullptr);
}

TEST(ImetaTag, ListsPresentFieldsInOrder) {
    BlobDescriptor d{"http://r/media/x.png", "x", 42, "image/png", 1, {}, {}, {}, {}};
    EXPECT_EQ(build_imeta_tag(d), (std::vector<std::string>{"imeta", "url http://r/media/x.png",
                                                            "m image/png", "x x", "size 42"}));
    d.dim = "10x20";
    d.blurhash = "LKO2";
    d.thumb = "http://r/t.jpg";
    d.duration = 12.5;
    auto tag = build_imeta_tag(d);
    ASSERT_EQ(tag.size(), 9u);
    EXPECT_EQ(tag[5], "dim 10x20");
    EXPECT_EQ(tag[6], "blurhash LKO2");
    EXPECT_EQ(tag[7], "thumb http://r/t.jpg");
    EXPECT_EQ(tag[8], "duration 12.5");

    const std::pair<double, std::string> durations[] = {
        {30.0, "duration 30"},
        {0.1, "duration 0.1"},
        {1e21, "duration 1000000000000000000000"},
        {std::nan(""), "duration NaN"},
        {-std::numeric_limits<double>::infinity(), "duration -inf"},
    };
    for (const auto& [value, text] : durations) {
        d.duration = value;
        EXPECT_EQ(build_imeta_tag(d).back(), text);
    }
}

std::string with_prefix(std::initializer_list<unsigned char> head, std::size_t size = 32) {
    std::string bytes(head.begin(), head.end());
    bytes.resize(std::max(size, bytes.size()), '\0');
    return bytes;
}

std::string ftyp(const std::string& brand) {
    return std::string("\0\0\0\x18", 4) + "ftyp" + brand + std::string(20, '\0');
}

TEST(Sniffer, NamesAcceptedAndRefusedTypesByContent) {
    struct Case {
        std::string content;
        std::string mime;
    };
    const Case cases[] = {
        {with_prefix({0xFF, 0xD8, 0xFF, 0xE0}), "image/jpeg"},
        {with_prefix({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), "image/png"},
        {"GIF89a" + std::string(10, '\0'), "image/gif"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"xxxxxxxxWEBP", "image/webp"},
        {ftyp("isom"), "video/mp4"},
        {ftyp("mp42"), "video/mp4"},
        {ftyp("F4V "), "video/mp4"},
        {ftyp("qt  "), "video/quicktime"},
        {ftyp("heic"), "image/heif"},
        {ftyp("avif"), "image/avif"},
        {ftyp("M4A "), "audio/m4a"},
        {"BM" + std::string(30, '\0'), "image/bmp"},
        {with_prefix({'I', 'I', 0x2A, 0x00}), "image/tiff"},
        {with_prefix({0x1A, 0x45, 0xDF, 0xA3, 0x42, 0x82, 0x88}) + "matroska", "video/x-matroska"},
        {with_prefix({0x7F, 'E', 'L', 'F'}), "application/x-executable"},
        {"%PDF-1.7\n", "application/pdf"},
        {"", "application/octet-stream"},
        {"hello, world\n", "application/octet-stream"},
        {"WEBP", "application/octet-stream"},
        {"xxxxftypisom", "video/mp4"},
        {"xxxxftypiso", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvel::sniff_mime_type(c.content), c.mime) << c.mime;
    }
}

// The event inside a Blossom Authorization value.
nlohmann::json decode_authorization(const std::string& value) {
    EXPECT_TRUE(value.starts_with("Nostr "));
    std::string b64 = value.substr(6);
    EXPECT_EQ(b64.find_first_of("+/="), std::string::npos);
    for (char& c : b64) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (b64.size() % 4 != 0) b64 += '=';
    auto bytes = nostr::base64_decode(b64);
    EXPECT_TRUE(bytes);
    return nlohmann::json::parse(bytes->begin(), bytes->end());
}

nostr::Keys test_keys() {
    return *nostr::Keys::parse("0000000000000000000000000000000000000000000000000000000000000003");
}

TEST(BlossomAuthorization, UploadEventScopedToHashTypeAndRelay) {
    const std::string hash(64, 'a');
    struct Case {
        std::string mime;
        std::string base_url;
        std::uint64_t lifetime;
        std::optional<std::string> server;
    };
    const Case cases[] = {
        {"image/png", "http://localhost:3000", 600, "localhost:3000"},
        {"video/mp4", "https://Relay.Example:443", 3600, "relay.example"},
        {"image/jpeg", "not a url", 600, std::nullopt},
    };
    for (const auto& c : cases) {
        auto value = korvel::sign_blossom_upload(test_keys(), hash, c.mime, c.base_url);
        ASSERT_TRUE(value);
        auto event = decode_authorization(*value);
        EXPECT_EQ(event["kind"], 24242);
        EXPECT_EQ(event["content"], "Upload file");
        auto tags = event["tags"];
        ASSERT_EQ(tags.size(), c.server ? 4u : 3u) << c.base_url;
        EXPECT_EQ(tags[0], nlohmann::json::array({"t", "upload"}));
        EXPECT_EQ(tags[1], nlohmann::json::array({"x", hash}));
        EXPECT_EQ(tags[2][0], "expiration");
        EXPECT_EQ(std::stoull(tags[2][1].get<std::string>()),
                  event["created_at"].get<std::uint64_t>() + c.lifetime);
        if (c.server) {
            EXPECT_EQ(tags[3], nlohmann::json::array({"server", *c.server}));
        }
        auto parsed = nostr::from_json(event);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(nostr::verify_event(*parsed));
    }
}

TEST(BlossomAuthorization, GetEventNeedsTheMediaUrlsAuthority) {
    auto value = korvel::sign_blossom_get(test_keys(), "http://localhost:3000/media/abc");
    ASSERT_TRUE(value);
    auto event = decode_authorization(*value);
    EXPECT_EQ(event["content"], "Get media");
    ASSERT_EQ(event["tags"].size(), 3u);
    EXPECT_EQ(event["tags"][0], nlohmann::json::array({"t", "get"}));
    EXPECT_EQ(std::stoull(event["tags"][1][1].get<std::string>()),
              event["created_at"].get<std::uint64_t>() + 600);
    EXPECT_EQ(event["tags"][2], nlohmann::json::array({"server", "localhost:3000"}));

    // Refused URLs are shown without their credentials.
    const std::pair<std::string, std::string> refused[] = {
        {"/media/abc", "invalid media URL: /media/abc"},
        {"https://alice:secret@256.0.0.1/media/abc",
         "invalid media URL: https://256.0.0.1/media/abc"},
        {"http://alice:secret@/media/abc", "invalid media URL: http:///media/abc"},
    };
    for (const auto& [url, message] : refused) {
        auto result = korvel::sign_blossom_get(test_keys(), url);
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().kind(), korvel::CliError::Kind::User);
        EXPECT_EQ(result.error().message(), message);
    }
}

}  // namespace
