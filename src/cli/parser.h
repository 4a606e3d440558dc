// Reads a command line against a CommandSpec tree. The grammar is small and
// strict: long options (and a short form where one is declared), each given
// at most once unless repeatable; a value that begins with a hyphen and goes
// on is joined by "=" ("--since=-5"), while the lone hyphen is a value; options
// belong to the command they are declared on (so top-level options stand
// before the command name), and one subcommand per level.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_spec.h"

namespace korvel::cli {

struct ParseOutcome {
    enum class Kind {
        Parsed,  // every finish hook has run; `path` is root ... leaf
        Help,    // `text` is the help to print on standard output
        Failure  // `text` is the rendered failure (a user error)
    };
    Kind kind = Kind::Failure;
    std::string text;
    std::vector<CommandSpec*> path;
    // Indexes into the arguments of those taken as values of raw-bytes
    // options (set when Parsed).
    std::vector<std::size_t> raw_arguments;
};

// Looks up an environment variable; absent or empty counts as not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment, as set: a variable set to the empty text is
// returned as such.
std::optional<std::string> process_env(const std::string& name);

// `args` excludes the program name.
ParseOutcome parse_command_line(CommandSpec& root, const std::vector<std::string>& args,
                                const EnvLookup& env);

// Help screens. The short form shows `about`, the long form `long_about`
// (when set) and the help of possible values. No trailing line feed.
std::string render_help(CommandSpec& command, bool long_form);

}  // namespace korvel::cli
