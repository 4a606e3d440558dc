#include "cli/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "cli/client_setup.h"
#include "cli/print_error.h"
#include "cli/signal_cleanup.h"
#include "client/client.h"
#include "client/url.h"
#include "nostr/utf8.h"

namespace korvel::cli {

namespace {

// Arguments reach every handler as UTF-8 text; anything else is refused
// rather than passed on garbled. Only values the parser took for raw-bytes
// options (file-system paths) are exempt, so the check runs before parsing
// when every argument is text and again on the parse otherwise.
std::optional<CliError> check_arguments_utf8(const std::vector<std::string>& argv,
                                             std::span<const std::size_t> raw_arguments) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (nostr::is_valid_utf8(argv[i])) continue;
        if (std::find(raw_arguments.begin(), raw_arguments.end(), i - 1) != raw_arguments.end())
            continue;
        return CliError::user("command-line argument " + std::to_string(i) + " is not valid UTF-8");
    }
    return std::nullopt;
}

// Prints the error; its exit status.
int failed(const CliError& error, Output& out) {
    print_error(error, out);
    return error.exit_status();
}

CliError stdout_failure(int error) {
    return CliError::other("could not write stdout: " + os_error_text(error));
}

// A write to standard output failed: whoever read it has gone (a closed
// pipe) or it has no room. Nothing the run would go on to print can arrive,
// so it ends here, with the error line.
[[noreturn]] void stop_on_failed_write(int error) {
    Output err(nullptr, stderr);
    const int status = failed(stdout_failure(error), err);
    std::fflush(stderr);
    exit_now(status);
}

// The run, which may throw std::bad_alloc.
int run_unguarded(const std::vector<std::string>& argv, const EnvLookup& env, Output& out,
                  std::FILE* in) {
    const bool all_text = !check_arguments_utf8(argv, {});
    std::vector<std::string> args;
    if (!argv.empty()) args.assign(argv.begin() + 1, argv.end());

    CliParse parsed = parse_cli(args, env);
    if (!all_text) {
        std::span<const std::size_t> raw;
        if (parsed.kind == ParseOutcome::Kind::Parsed) raw = parsed.raw_arguments;
        if (auto refused = check_arguments_utf8(argv, raw)) return failed(*refused, out);
    }
    switch (parsed.kind) {
        case ParseOutcome::Kind::Help:
            out.line(parsed.text);
            return 0;
        case ParseOutcome::Kind::Failure:
            return failed(CliError::user(std::move(parsed.text)), out);
        case ParseOutcome::Kind::Parsed:
            break;
    }
    const OutputFormat format = parsed.cli.format;
    auto outcome = run(std::move(parsed.cli), RunContext{format, out, in, env});
    if (outcome) return 0;
    return failed(outcome.error(), out);
}

}  // namespace

void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is `fd` itself, the lower ones being open.
        int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

int finish_output(int status, Output& out) {
    auto error = out.flush_out();
    if (!error || status != 0) return status;
    return failed(stdout_failure(*error), out);
}

std::expected<void, CliError> run(Cli cli, const RunContext& context) {
    if (!cli.verb.run)
        return std::unexpected(CliError::other("internal error: no command was parsed"));
    if (!cli.verb.needs_client) return cli.verb.run(nullptr, context);

    auto client = setup_client(normalize_relay_url(cli.relay), cli.private_key, cli.auth_tag);
    if (!client) return std::unexpected(client.error());
    return cli.verb.run(&*client, context);
}

int run_from_args(const std::vector<std::string>& argv, const EnvLookup& env, Output& out,
                  std::FILE* in) {
    try {
        return run_unguarded(argv, env, out, in);
    } catch (const std::bad_alloc&) {
        // What the run held is released by now, so the error line can be
        // written: a failed allocation ends the run like any other error.
        return failed(out_of_memory(), out);
    }
}

int main_entry(int argc, char** argv) {
    hold_standard_descriptors();
    install_signal_cleanup();
    std::vector<std::string> arguments(argv, argv + argc);
    Output out(stdout, stderr, &stop_on_failed_write);
    const EnvLookup env = process_env;
    int status = run_from_args(arguments, env, out, stdin);
    // End at once: flush what was printed, run no clean-up of our own and
    // leave open connections to the operating system.
    status = finish_output(status, out);
    std::fflush(stderr);
    exit_now(status);
}

}  // namespace korvel::cli
