#include "client/media_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using korvel::is_safe_media_path_segment;
using korvel::media_url_from_input;

const std::string kHash = "b1674191a88ec5cdd733e4240a81803105dc412d6c6708d53ab94fc248f4f553";
const std::string kUpperHash = "B1674191A88EC5CDD733E4240A81803105DC412D6C6708D53AB94FC248F4F553";

TEST(MediaPathSegment, AcceptsOnlyTheThreeForms) {
    struct Case {
        std::string segment;
        bool safe;
    };
    const Case cases[] = {
        {kHash, true},
        {kHash + ".png", true},
        {kHash + ".mp4", true},
        {kHash + ".abcdefgh", true},
        {kHash + ".thumb.jpg", true},
        {kHash + ".", false},
        {kHash + ".abcdefghi", false},
        {kHash + ".PNG", false},
        {kHash + ".thumb.png", false},
        {kHash + ".thumb.jpg.x", false},
        {kHash + "..png", false},
        {kHash + ".p-g", false},
        {kHash + ".p%67", false},
        {kUpperHash, false},
        {kHash.substr(1), false},
        {kHash + "0", false},
        {"", false},
        {"media/" + kHash, false},
        {"../" + kHash, false},
        {kHash + " ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_media_path_segment(c.segment), c.safe) << c.segment;
    }
}

TEST(MediaUrlFromInput, BareHashesBecomeRelayMediaUrls) {
    struct Case {
        std::string base;
        std::string input;
        std::string url;
    };
    const Case cases[] = {
        {"http://localhost:3000", kHash, "http://localhost:3000/media/" + kHash},
        {"http://localhost:3000", "  " + kHash + "\n", "http://localhost:3000/media/" + kHash},
        {"http://localhost:3000", "\u00a0" + kHash + "\u3000",
         "http://localhost:3000/media/" + kHash},
        {"http://localhost:3000///", "/media/" + kHash + ".png",
         "http://localhost:3000/media/" + kHash + ".png"},
        {"http://localhost:3000", "/media//media/" + kHash, "http://localhost:3000/media/" + kHash},
        {"http://localhost:3000", "/media/" + kHash + ".thumb.jpg",
         "http://localhost:3000/media/" + kHash + ".thumb.jpg"},
        // The base URL is not parsed on this path.
        {"not a url", kHash, "not a url/media/" + kHash},
    };
    for (const auto& c : cases) {
        auto url = media_url_from_input(c.base, c.input);
        ASSERT_TRUE(url) << c.input << ": " << url.error().text();
        EXPECT_EQ(*url, c.url);
    }
}

TEST(MediaUrlFromInput, RelayUrlsComeBackAsTyped) {
    const std::string base = "http://localhost:3000";
    const std::string cases[] = {
        "http://localhost:3000/media/" + kHash,
        "http://localhost:3000/media/" + kHash + ".png?x=1#frag",
        "http://LOCALHOST:3000/media/" + kHash,
        "  http://localhost:3000/media/" + kHash + ".thumb.jpg",
    };
    for (const auto& input : cases) {
        auto url = media_url_from_input(base, input);
        ASSERT_TRUE(url) << input << ": " << url.error().text();
        std::string trimmed = input;
        trimmed.erase(0, trimmed.find_first_not_of(' '));
        EXPECT_EQ(*url, trimmed);
    }
    // A written default port matches a base URL without one, and the reverse.
    EXPECT_TRUE(media_url_from_input("http://relay.test", "http://relay.test:80/media/" + kHash));
    EXPECT_TRUE(
        media_url_from_input("https://relay.test:443", "https://relay.test/media/" + kHash));
}

TEST(MediaUrlFromInput, RefusesWithTheReason) {
    const std::string base = "http://localhost:3000";
    struct Case {
        std::string base;
        std::string input;
        std::string message;
    };
    const std::string segment_message =
        "media input must be sha256, sha256.ext, or sha256.thumb.jpg";
    const std::string path_message = "media path must be sha256, sha256.ext, or sha256.thumb.jpg";
    const std::string origin_message = "refusing to sign media GET for a non-relay origin";
    const Case cases[] = {
        {base, "   \n", "media input must be a URL or sha256[.ext]"},
        {base, "/media/", "media input must be a URL or sha256[.ext]"},
        {base, kUpperHash, segment_message},
        {base, "media/" + kHash, segment_message},
        {base, kHash + ".thumb.png", segment_message},
        {base, "ftp://localhost:3000/media/" + kHash, "media URL must use http:// or https://"},
        {base, "HTTP://localhost:3000/media/" + kHash, "media URL must use http:// or https://"},
        {base, "http://localhost:3000/media", "media URL must point at a /media/ path"},
        {base, "http://localhost:3000/", "media URL must point at a /media/ path"},
        {base, "http://localhost:3000/media/../etc/" + kHash,
         "media URL must point at a /media/ path"},
        {base, "http://localhost:3000/media/", path_message},
        {base, "http://localhost:3000/media/" + kHash + "/x", path_message},
        {base, "http://localhost:3000/media/" + kHash + "%2epng", path_message},
        {base, "http://:3000/media/" + kHash, "invalid media URL: empty host"},
        {base, "http://localhost:99999/media/" + kHash, "invalid media URL: invalid port number"},
        {"", "http://localhost:3000/media/" + kHash,
         "invalid relay URL: relative URL without a base"},
        {base, "https://localhost:3000/media/" + kHash, origin_message},
        {base, "http://localhost:3001/media/" + kHash, origin_message},
        {base, "http://127.0.0.1:3000/media/" + kHash, origin_message},
        {base, "http://localhost/media/" + kHash, origin_message},
        {base, "http://evil.test/media/" + kHash, origin_message},
        {base, "http://localhost:3000@evil.test/media/" + kHash, origin_message},
        {base, "http://b\u00fccher.test/media/" + kHash,
         "invalid media URL: invalid international domain name"},
        {"http://b\u00fccher.test", "http://localhost:3000/media/" + kHash,
         "invalid relay URL: invalid international domain name"},
    };
    for (const auto& c : cases) {
        auto url = media_url_from_input(c.base, c.input);
        ASSERT_FALSE(url) << c.input << " gave " << *url;
        EXPECT_EQ(url.error().kind(), korvel::CliError::Kind::User) << c.input;
        EXPECT_EQ(url.error().message(), c.message) << c.input;
    }
}

TEST(MediaUrlBlobHash, IsTheSegmentsHashButForAThumbnail) {
    const std::string base = "http://localhost:3000/media/";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {base + kHash, kHash},
        {base + kHash + ".png", kHash},
        {base + kHash + ".pdf?x=1#frag", kHash},
        {"http://localhost:3000/media/x/../" + kHash + ".csv", kHash},
        {base + kHash + ".thumb.jpg", std::nullopt},
        {base + kHash + ".thumb.jpg?size=small", std::nullopt},
        {"http://localhost:3000/events", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& [url, hash] : cases) EXPECT_EQ(korvel::media_url_blob_hash(url), hash) << url;
}

}  // namespace
