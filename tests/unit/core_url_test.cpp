#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/relay_host.h"
#include "core/url.h"

namespace korvel::core {
namespace {

TEST(CoreUrl, NormalizeHost) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {" Relay. ", "relay"},
        {"relay:443", "relay"},
        {"relay:80", "relay"},
        {"relay:8443", "relay:8443"},
        {"relay:8080", "relay:8080"},
        {"relay.:443", "relay"},
        {"relay:443.", "relay:443"},
        {":443", ""},
        {".", ""},
        {"relay..", "relay."},
        {"relay:80:443", "relay:80"},
        {"", ""},
        {"\xE3\x80\x80 RELAY.Example\xC2\xA0", "relay.example"},
        {"B\xC3\x9C"
         "CHER",
         "b\xC3\x9C"
         "cher"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_host(c.in), c.out) << c.in;
}

TEST(CoreUrl, RelayUrlAuthority) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"https://Relay/path", "relay"},
        {"https://relay:8443/x", "relay:8443"},
        {"https://relay:443", "relay"},
        {"http://relay:443/", "relay"},
        {"http://relay:80/", "relay"},
        {"https://relay:80/", "relay"},
        {"http://[::1]:3000", "[::1]:3000"},
        {"http://[0:0:0:0:0:0:0:1]:3000/", "[::1]:3000"},
        {"wss://Relay.Example.:443/ws", "relay.example"},
        {"ws://relay:80", "relay"},
        {"ws://relay:7777", "relay:7777"},
        {"https://user:pw@Relay:9000/?q#f", "relay:9000"},
        {"  https://relay/  ", "relay"},
        {"https:relay", "relay"},
        {"https:\\\\relay\\path", "relay"},
        {"HTTPS://RELAY:0443", "relay"},
        {"https://rel%41y/", "relay"},
        {"https://0x7f.1/", "127.0.0.1"},
        {"https://127.0.0.1:8080", "127.0.0.1:8080"},
        {"https://b\xC3\xBC"
         "cher.example/",
         "xn--bcher-kva.example"},
        {"foo://Host:99/x", "host:99"},
        {"relay.example", ""},
        {"/relative/path", ""},
        {"mailto:someone@example.com", ""},
        {"file:///tmp/x", ""},
        {"foo:opaque", ""},
        {"https://", ""},
        {"https://relay:99999", ""},
        {"https://relay:12a", ""},
        {"https://[::1", ""},
        {"https://re lay/", ""},
        {"https://256.0.0.1/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(relay_url_authority(c.in), c.out) << c.in;
}

TEST(CoreUrl, Ipv6HostsAreCompressedCanonically) {
    struct Case {
        std::string host;
        std::string out;
    };
    const Case cases[] = {
        {"[2001:DB8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]"},
        {"[2001:db8:0:0:0:0:2:1]", "[2001:db8::2:1]"},
        {"[2001:db8::1:0:0:0:1]", "[2001:db8:0:1::1]"},
        {"[::]", "[::]"},
        {"[1::]", "[1::]"},
        {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},
        {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
        {"[0001:0002:0003:0004:0005:0006:0007:0008]", "[1:2:3:4:5:6:7:8]"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_url_authority("https://" + c.host + "/");
        ASSERT_TRUE(parsed) << c.host;
        EXPECT_EQ(parsed->host, c.out) << c.host;
        EXPECT_FALSE(parsed->port);
    }
    for (const char* bad :
         {"[1:2:3:4:5:6:7:8:9]", "[1::2::3]", "[:1]", "[1:]", "[::1.2.3]", "[12345::]", "[g::]"}) {
        EXPECT_FALSE(parse_url_authority(std::string("https://") + bad + "/")) << bad;
    }
}

TEST(CoreUrl, SchemeAndPortAreReported) {
    auto parsed = parse_url_authority("WSS://relay:444/");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, "wss");
    EXPECT_EQ(parsed->host, "relay");
    EXPECT_EQ(parsed->port, 444);
    auto defaulted = parse_url_authority("ftp://files:21/");
    ASSERT_TRUE(defaulted);
    EXPECT_FALSE(defaulted->port);
}

TEST(CoreUrl, ArbitraryInputNeverBreaksTheParser) {
    // Pieces that steer the parser into its host, IPv4, IPv6 and port paths.
    const std::vector<std::string> pieces = {"https://", "http://",  "foo://",
                                             "file://",  "[",        "]",
                                             ":",        "::",       ".",
                                             "0x",       "08",       "255",
                                             "@",        "%",        "%41",
                                             "/",        "\\",       "?",
                                             "#",        " ",        "\t",
                                             "a",        "Z",        "1.2.3.4",
                                             "ffff",     "\xC3\xA9", "\xE3\x80\x82",
                                             "\xFF",     "\x80",     ":443",
                                             ":80",      ":99999"};
    std::mt19937 rng(1);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (unsigned n = rng() % 12; n > 0; --n) text += pieces[rng() % pieces.size()];
        const std::string authority = relay_url_authority(text);
        // Whatever comes out is lower case without surrounding spaces.
        for (char c : authority) EXPECT_FALSE(c >= 'A' && c <= 'Z') << text;
        EXPECT_EQ(normalize_host(" " + authority + " "), normalize_host(authority)) << text;
    }
}

}  // namespace
}  // namespace korvel::core
