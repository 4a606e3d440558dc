/*
 * Checks host normalisation, the authority taken from a relay URL, and the URL parser with its
 * serialiser. The two host functions report failure as an empty string, while parse_url returns
 * either a URL or an error text that is compared word for word. The tables pin down how special
 * schemes such as http and wss differ from unknown ones such as foo in their hosts, default ports
 * and backslashes. A last test feeds random combinations of URL pieces through the authority and
 * host functions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/relay_host.h"
#include "core/url.h"

namespace korvel::core {
namespace {

// Works on a bare host with an optional port, not on a URL: trims, lower-cases and then drops a
// default port and a trailing dot.
TEST(CoreUrl, NormalizeHost) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each step happens once and in a fixed order, the port before the dot. "relay.:443" loses
    // both, but "relay:443." ends in a dot when the port is looked for and so keeps ":443".
    // Likewise "relay.." keeps one dot and "relay:80:443" keeps ":80". Lower-casing covers ASCII
    // only, so \xC3\x9C stays as it is, while trimming also removes the Unicode spaces U+3000 and
    // U+00A0. The literal is split because the C after \x9C would be read as another hex digit.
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

// An empty result covers both a text that doesn't parse and a URL without a host, so a caller
// can't tell the two apart.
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
        auto parsed = parse_url("https://" + c.host + "/");
        ASSERT_TRUE(parsed) << c.host;
        EXPECT_EQ(parsed->host, c.out) << c.host;
        EXPECT_FALSE(parsed->port);
    }
    // In turn: nine groups, two "::", a single colon at the start and at the end, a dotted tail of
    // three numbers, a group of five digits, and a letter that is not hexadecimal.
    for (const char* bad :
         {"[1:2:3:4:5:6:7:8:9]", "[1::2::3]", "[:1]", "[1:]", "[::1.2.3]", "[12345::]", "[g::]"}) {
        EXPECT_FALSE(parse_url(std::string("https://") + bad + "/")) << bad;
    }
}

TEST(CoreUrl, SchemeAndPortAreReported) {
    auto parsed = parse_url("WSS://relay:444/");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, "wss");
    EXPECT_EQ(parsed->host, "relay");
    // 444 is kept because it is not the default of wss. The ftp URL below names its scheme's
    // default, 21, and so reports no port at all, just as if none had been written.
    EXPECT_EQ(parsed->port, 444);
    auto defaulted = parse_url("ftp://files:21/");
    ASSERT_TRUE(defaulted);
    EXPECT_FALSE(defaulted->port);
}

// The serialised form is what two spellings of one URL can be compared by, so each row fixes one
// rewriting rule in full.
TEST(CoreUrl, SerialisesAsBrowsersDo) {
    struct Case {
        std::string input;
        std::string serialised;
    };
    const Case cases[] = {
        {"HTTP://Example.COM:80/a/./b/../c", "http://example.com/a/c"},
        {"https://example.com:443", "https://example.com/"},
        {"https://example.com:8443?q=a b", "https://example.com:8443/?q=a%20b"},
        {"ws://[0:0:0:0:0:0:0:1]:3000/x", "ws://[::1]:3000/x"},
        {"ws://[2001:db8:0:0:1:0:0:1]/", "ws://[2001:db8::1:0:0:1]/"},
        {"ws://[::ffff:192.168.0.1]/", "ws://[::ffff:c0a8:1]/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        {"http://user:pw@example.com/", "http://user:pw@example.com/"},
        {"http://example.com/a b/%7e", "http://example.com/a%20b/%7e"},
        {"http://example.com/a/%2e%2E/b", "http://example.com/b"},
        {"http://example.com/a/..", "http://example.com/"},
        {"  http://example.com/\t\n ", "http://example.com/"},
        {"wss://relay.example/ws?x=1#top", "wss://relay.example/ws?x=1#top"},
        {"http://b\xC3\xBC"
         "cher.example/",
         "http://xn--bcher-kva.example/"},
        // Hosts of other schemes are kept as written, apart from percent-encoding.
        {"foo://Host:99/x", "foo://Host:99/x"},
        {"foo://a\"b\x01/", "foo://a\"b%01/"},
        {"foo://[::1]/", "foo://[::1]/"},
        {"foo://", "foo://"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"file:///tmp/x", "file:///tmp/x"},
        {"file://localhost/tmp/x", "file:///tmp/x"},
        {"file://Server/share", "file://server/share"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        // The streamed part is evaluated only when the assertion fails, so error() is not called
        // on a successful result.
        ASSERT_TRUE(url) << c.input << ": " << url.error();
        EXPECT_EQ(url->serialize(), c.serialised) << c.input;
    }
}

TEST(CoreUrl, FailuresCarryTheParserText) {
    struct Case {
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {"example.com", "relative URL without a base"},
        {"1http://x/", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"http://", "empty host"},
        {"http://user@/", "empty host"},
        {"http://:3000/", "empty host"},
        {"foo://:99/", "empty host"},
        {"http://a:b/", "invalid port number"},
        {"http://a:65536/", "invalid port number"},
        {"http://256.0.0.1/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1::2::3]/", "invalid IPv6 address"},
        {"http://exa mple.com/", "invalid domain character"},
        {"http://exa%25mple.com/", "invalid domain character"},
        {"foo://a b/", "invalid domain character"},
        {"file://a@b/", "invalid domain character"},
        {"http://b%FF.example/", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_FALSE(url) << c.input << " gave " << url->serialize();
        EXPECT_EQ(url.error(), c.error) << c.input;
    }
}

TEST(CoreUrl, NonAsciiDomainsArePunycodedOrRefused) {
    // The bytes \xE3\x80\x82 are the ideographic full stop U+3002, which separates labels just as
    // "." does. That is why the result ends in ".example.test".
    const std::string input =
        "wss://B\xC3\xBC"
        "cher.example\xE3\x80\x82test/";
    auto punycoded = parse_url(input);
    ASSERT_TRUE(punycoded);
    EXPECT_EQ(punycoded->host, "xn--bcher-kva.example.test");

    auto refused = parse_url(input, NonAsciiHosts::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid international domain name");
    // Percent-encoded bytes count as what they decode to; the first bad
    // character decides the text.
    EXPECT_EQ(parse_url("http://b%C3%BC.example/", NonAsciiHosts::Refuse).error(),
              "invalid international domain name");
    // The space comes before the non-ASCII letter, so its error is reported even though Refuse
    // would reject the letter as well.
    EXPECT_EQ(parse_url("http://a b\xC3\xBC/", NonAsciiHosts::Refuse).error(),
              "invalid domain character");
    // Only domains are concerned: paths and opaque hosts are percent-encoded.
    auto path = parse_url("http://example.com/b\xC3\xBC", NonAsciiHosts::Refuse);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->serialize(), "http://example.com/b%C3%BC");
    auto opaque = parse_url("foo://b\xC3\xBC/", NonAsciiHosts::Refuse);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->host, "b%C3%BC");
}

TEST(CoreUrl, PortsFallBackToTheSchemeDefault) {
    struct Case {
        std::string input;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"http://a/", 80}, {"https://a/", 443},        {"ws://a:80/", 80}, {"wss://a:8443/", 8443},
        {"ftp://a/", 21},  {"foo://a/", std::nullopt}, {"foo://a:7/", 7},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->port_or_default(), c.port) << c.input;
    }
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
    // The fixed seed and the plain remainders give the same 20000 texts on every run, so a failure
    // can be repeated. A standard distribution could differ between libraries.
    std::mt19937 rng(1);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Joins 0 to 11 pieces, so the empty text occurs as well.
        for (unsigned n = rng() % 12; n > 0; --n) text += pieces[rng() % pieces.size()];
        const std::string authority = relay_url_authority(text);
        // Whatever comes out is lower case without surrounding spaces.
        for (char c : authority) EXPECT_FALSE(c >= 'A' && c <= 'Z') << text;
        // Spaces around an authority must make no difference to its normalised form, including
        // when the authority is empty.
        EXPECT_EQ(normalize_host(" " + authority + " "), normalize_host(authority)) << text;
    }
}

}  // namespace
}  // namespace korvel::core
