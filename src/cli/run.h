// The process entry and the run of one command: parse, set up the relay
// client when the command needs it, dispatch, and turn the outcome into the
// exit status.
#pragma once

#include <cstdio>
#include <expected>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/parser.h"
#include "cli/tree.h"
#include "client/error.h"

namespace korvel::cli {

// The process entry: runs one command and ends the process (flushing
// standard output) with its status. Does not return.
[[noreturn]] int main_entry(int argc, char** argv);

// Keeps standard input, output and error taken: were one closed, the first
// file or socket opened would take its number and receive what was meant for
// it. A closed one gets /dev/null opened the other way round, so that using
// it still fails.
void hold_standard_descriptors();

// Flushes standard output after a run that ended with `status`. A failed
// write turns a success into an `Other` error ("could not write stdout: ..."),
// printed on the error stream; a run that failed already keeps its status.
int finish_output(int status, Output& out);

// The whole run for an argument list whose first element is the program
// name; never fails. Help goes to `out`'s standard output, results through
// the verbs, a failure as one JSON line on `out`'s error stream. The verbs
// read standard input from `in` and the environment through `env`.
int run_from_args(const std::vector<std::string>& argv, const EnvLookup& env, Output& out,
                  std::FILE* in = stdin);

// Runs a parsed command line: a local verb directly, a relay verb after the
// key, auth tag and client set-up.
std::expected<void, CliError> run(Cli cli, const RunContext& context);

}  // namespace korvel::cli
