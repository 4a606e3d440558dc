// One run from arguments to exit status, with output captured.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "cli/run.h"

namespace korvel::cli {
namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs the program in-process with captured output and a map for its environment. Unless a test
// passes variables, every lookup finds nothing.
Result run_with(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // The program name takes index 0, as in argv. In the UTF-8 case below, "context-link" is
    // therefore argument 1 and the bad id argument 5.
    args.insert(args.begin(), "korvel");
    Output out = Output::capture();
    int status = run_from_args(
        args,
        [&env](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        },
        out);
    return {status, out.out_text(), out.err_text()};
}

const std::string kId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(CliRun, HelpGoesToStandardOutputWithStatusZero) {
    for (const auto& flag : {"-h", "--help"}) {
        Result result = run_with({flag});
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.out.starts_with("Korvel CLI \u2014 interact with a Korvel relay\n\n"))
            << result.out;
        EXPECT_TRUE(result.err.empty());
    }
}

TEST(CliRun, FailuresPrintOneErrorLineAndNothingElse) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string message_start;
    };
    // The first two cases differ only in the environment: a variable that supplies an option value
    // turns the bare-command help into the missing-subcommand error.
    const Case cases[] = {
        {{},
         {},
         "Korvel CLI \u2014 interact with a Korvel relay\n\nUsage: korvel [OPTIONS] <COMMAND>"},
        {{}, {{"KORVEL_AUTH_TAG", "x"}}, "error: a subcommand is required"},
        {{"context-link", "--kind", "doc", "--id", "bad\xff", "--workspace", kId},
         {},
         "command-line argument 5 is not valid UTF-8"},
        {{"context-link", "--kind", "Doc", "--id", kId, "--workspace", kId},
         {},
         "Unsupported context item kind"},
    };
    for (const auto& c : cases) {
        Result result = run_with(c.args, c.env);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.empty()) << result.out;
        ASSERT_FALSE(result.err.empty());
        // The first line feed must be the last byte. The help text has line feeds of its own,
        // which have to appear escaped inside the JSON string for this to hold.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);
        auto line = nlohmann::json::parse(result.err);
        EXPECT_EQ(line["error"], "user_error");
        EXPECT_TRUE(line["message"].get<std::string>().starts_with(c.message_start))
            << line["message"];
    }
}

TEST(CliRun, ContextLinkPrintsItsRecord) {
    Result result = run_with(
        {"context-link", "--kind", "plan", "--id", kId, "--workspace", kId, "--project", kId});
    EXPECT_EQ(result.status, 0) << result.err;
    // Compares the exact bytes: the record's keys are in alphabetical order, while the link keeps
    // kind, id, workspace, project. The output ends with one line feed.
    EXPECT_EQ(result.out, "{\"id\":\"" + kId + "\",\"kind\":\"plan\",\"project_id\":\"" + kId +
                              "\",\"url\":\"korvel://context?kind=plan&id=" + kId + "&workspace=" +
                              kId + "&project=" + kId + "\",\"workspace_id\":\"" + kId + "\"}\n");
    EXPECT_TRUE(result.err.empty());
}

}  // namespace
}  // namespace korvel::cli
