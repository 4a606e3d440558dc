#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/env.h"
#include "client/http.h"
#include "client/url.h"

namespace {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

TEST(EnvDurationSecs, AcceptsOnlyPlainPositiveIntegers) {
    struct Case {
        std::optional<std::string> value;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {std::nullopt, 30},
        {"", 30},
        {"0", 30},
        {"+0", 30},
        {"abc", 30},
        {" 45", 30},
        {"45 ", 30},
        {"45s", 30},
        {"-1", 30},
        {"+", 30},
        {"++45", 30},
        {"4.5", 30},
        {"18446744073709551616", 30},
        {"\xff", 30},
        {"45", 45},
        {"+45", 45},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ULL},
    };
    for (const auto& c : cases) {
        ScopedEnv env("KORVEL_TEST_SECS", c.value);
        EXPECT_EQ(korvel::env_duration_secs("KORVEL_TEST_SECS", 30), c.expected)
            << (c.value ? *c.value : "(unset)");
    }
}

TEST(EnvIsSet, EmptyCountsAsSetButNotUtf8DoesNot) {
    {
        ScopedEnv env("KORVEL_TEST_FLAG", "");
        EXPECT_TRUE(korvel::env_is_set("KORVEL_TEST_FLAG"));
    }
    {
        ScopedEnv env("KORVEL_TEST_FLAG", "\xc3");
        EXPECT_FALSE(korvel::env_is_set("KORVEL_TEST_FLAG"));
    }
    ScopedEnv env("KORVEL_TEST_FLAG", std::nullopt);
    EXPECT_FALSE(korvel::env_is_set("KORVEL_TEST_FLAG"));
}

TEST(NormalizeRelayUrl, RewritesWebSocketSchemesAndDropsTrailingSlashes) {
    const std::pair<std::string, std::string> cases[] = {
        {"wss://relay.example/", "https://relay.example"},
        {"ws://127.0.0.1:7777///", "http://127.0.0.1:7777"},
        {"https://relay.example/base/", "https://relay.example/base"},
        {"WSS://relay.example", "WSS://relay.example"},
        {"relay.example", "relay.example"},
        {"///", ""},
        {"http://x/?to=wss://y", "http://x/?to=https://y"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(korvel::normalize_relay_url(input), expected);
}

TEST(RedactUrlCredentials, StripsUserInfoWhereverItAppears) {
    const std::pair<std::string, std::string> cases[] = {
        {"error sending request for url (http://alice:s3cret@relay.example/events)",
         "error sending request for url (http://relay.example/events)"},
        {"https://token@relay.example", "https://relay.example"},
        {"proxy http://u:p@proxy:3128 and https://v:q@r:1/x?a=b@c",
         "proxy http://proxy:3128 and https://r:1/x?a=b@c"},
        {"http://relay.example/path@x", "http://relay.example/path@x"},
        {"no url here", "no url here"},
        {"http://a:b@", "http://"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(korvel::redact_url_credentials(input), expected) << input;
    }
}

TEST(ProxySettings, UpperCaseFirstThenLowerThenAllProxy) {
    const char* names[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",   "ALL_PROXY",
                           "all_proxy",  "NO_PROXY",   "no_proxy",    "REQUEST_METHOD"};
    struct Case {
        std::vector<std::pair<const char*, const char*>> vars;
        const char* url;
        std::string proxy;
        std::string no_proxy;
    };
    const Case cases[] = {
        {{}, "http://relay", "", ""},
        {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}},
         "http://relay",
         "http://upper:1",
         ""},
        {{{"http_proxy", "http://lower:1"}}, "http://relay", "http://lower:1", ""},
        {{{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:1"}},
         "http://relay",
         "http://lower:1",
         ""},
        {{{"HTTP_PROXY", "http://h:1"}}, "https://relay", "", ""},
        {{{"HTTPS_PROXY", "http://s:1"}, {"ALL_PROXY", "http://a:1"}},
         "https://relay",
         "http://s:1",
         ""},
        {{{"all_proxy", "socks5://a:1"}}, "https://relay", "socks5://a:1", ""},
        {{{"HTTP_PROXY", "http://h:1"}, {"REQUEST_METHOD", "GET"}}, "http://relay", "", ""},
        {{{"NO_PROXY", "localhost"}, {"no_proxy", "other"}}, "http://relay", "", "localhost"},
        {{{"no_proxy", "127.0.0.1"}}, "HTTP://relay", "", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<ScopedEnv>> scoped;
        for (const char* name : names) {
            std::optional<std::string> value;
            for (const auto& [var, val] : c.vars) {
                if (std::string(var) == name) value = val;
            }
            scoped.push_back(std::make_unique<ScopedEnv>(name, value));
        }
        auto settings = korvel::proxy_settings_for(c.url);
        EXPECT_EQ(settings.proxy, c.proxy) << c.url;
        EXPECT_EQ(settings.no_proxy, c.no_proxy) << c.url;
    }
}

}  // namespace
