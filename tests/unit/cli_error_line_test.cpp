// The one JSON line a failed run leaves on standard error, and its status.
#include <gtest/gtest.h>

#include "cli/output.h"
#include "cli/print_error.h"

namespace korvel::cli {
namespace {

// Pins what print_error writes for a CliError: one JSON object with error, message and retryable,
// then a newline, on the error stream of a captured Output. line_of makes a fresh capture per
// error, checks that standard output stayed empty and returns the error text, which both tests
// compare in full. The first test runs through the error categories and also checks exit_status();
// the second sends awkward bytes through CliError::other and checks the escaping.
std::string line_of(const CliError& error) {
    Output out = Output::capture();
    print_error(error, out);
    EXPECT_TRUE(out.out_text().empty());
    return out.err_text();
}

TEST(CliErrorLine, CategoryRetryFlagAndStatusPerCase) {
    struct Case {
        CliError error;
        std::string line;
        int status;
    };
    TransportFailure refused{TransportFailure::Class::Connect,
                             "error sending request for url (http://x/)",
                             {"client error (Connect)", "tcp connect error", "connection refused"}};
    // The first cause repeats the message. The expected text is "redirect loop: too many", so a
    // cause equal to the message must not be printed a second time.
    TransportFailure redirect{
        TransportFailure::Class::Redirect, "redirect loop", {"redirect loop", "too many"}};
    // Statuses group the categories: 1 for user and not_found, 2 for relay, network and
    // delivery_unknown, 3 for auth and key, 4 for other, 5 for conflict. Relay codes 401 and 403
    // become auth_error, while 402 between them stays relay_error. Of the relay codes listed, 429
    // and 504 are retryable; 501 and 505 are not, so the 5xx range must not be treated alike.
    const Case cases[] = {
        {CliError::user(""), R"({"error":"user_error","message":"","retryable":false})", 1},
        {CliError::not_found("no such note"),
         R"({"error":"not_found","message":"no such note","retryable":false})", 1},
        {CliError::relay(401, "no"),
         R"({"error":"auth_error","message":"relay error 401: no","retryable":false})", 3},
        {CliError::relay(403, "T"),
         R"({"error":"auth_error","message":"relay error 403: T","retryable":false})", 3},
        {CliError::relay(402, "x"),
         R"({"error":"relay_error","message":"relay error 402: x","retryable":false})", 2},
        {CliError::relay(404, "x"),
         R"({"error":"relay_error","message":"relay error 404: x","retryable":false})", 2},
        {CliError::relay(429, "x"),
         R"({"error":"relay_error","message":"relay error 429: x","retryable":true})", 2},
        {CliError::relay(501, "x"),
         R"({"error":"relay_error","message":"relay error 501: x","retryable":false})", 2},
        {CliError::relay(504, "x"),
         R"({"error":"relay_error","message":"relay error 504: x","retryable":true})", 2},
        {CliError::relay(505, "x"),
         R"({"error":"relay_error","message":"relay error 505: x","retryable":false})", 2},
        {CliError::network(refused),
         R"({"error":"network_error","message":"network error: error sending request for url (http://x/): client error (Connect): tcp connect error: connection refused","retryable":true})",
         2},
        {CliError::network(redirect),
         R"({"error":"network_error","message":"network error: redirect loop: too many","retryable":false})",
         2},
        {CliError::auth("a"),
         R"({"error":"auth_error","message":"auth error: a","retryable":false})", 3},
        {CliError::key("k"), R"({"error":"key_error","message":"key error: k","retryable":false})",
         3},
        {CliError::conflict("c"),
         R"({"error":"conflict","message":"conflict: c","retryable":false})", 5},
        {CliError::delivery_unknown("d"),
         R"({"error":"delivery_unknown","message":"delivery unknown: d","retryable":false})", 2},
        {CliError::other(""), R"({"error":"error","message":"","retryable":false})", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line_of(c.error), c.line + "\n");
        EXPECT_EQ(c.error.exit_status(), c.status) << c.line;
    }
}

TEST(CliErrorLine, StaysOneLineWhateverTheMessageHolds) {
    struct Case {
        std::string message;
        std::string written;
    };
    const Case cases[] = {
        {"say \"hi\" \\ bye", R"(say \"hi\" \\ bye)"},
        {"two\nlines\r\tand\x01\x1f", R"(two\nlines\r\tand\u0001\u001f)"},
        {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
        {"bad \xff\xfe bytes", "bad \xef\xbf\xbd\xef\xbf\xbd bytes"},
        {"cut \xe2\x80", "cut \xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        std::string line = line_of(CliError::other(c.message));
        EXPECT_EQ(line, R"({"error":"error","message":")" + c.written +
                            R"(","retryable":false})"
                            "\n");
        // The first newline is also the last byte, so reading one line yields the whole object.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
}

}  // namespace
}  // namespace korvel::cli
