// The top of the command line: the program's options, its commands, and the
// parse of one run's arguments into a Cli record.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/command_spec.h"
#include "cli/parser.h"
#include "cli/registry.h"

namespace korvel::cli {

struct Cli {
    std::string relay;  // as entered (normalised later by run)
    std::optional<std::string> private_key;
    std::optional<std::string> auth_tag;
    OutputFormat format = OutputFormat::Json;

    std::string command;                // the chosen top-level command's name
    bool needs_client = false;          // whether it runs with the key and the relay client
    std::unique_ptr<BoundGroup> group;  // its parsed value and handler
    std::unique_ptr<CommandSpec> tree;  // the parsed tree, which the group's value came from
};

struct CliParse {
    ParseOutcome::Kind kind = ParseOutcome::Kind::Failure;
    std::string text;  // help or failure text
    Cli cli;           // set when kind is Parsed
};

// `args` excludes the program name.
CliParse parse_cli(const std::vector<std::string>& args, const EnvLookup& env);

// The groups that are part of this build, in no particular order (the
// listing follows the frame's table of top-level commands). Defined in
// groups.cpp, one line per group.
std::span<const GroupBinding> group_bindings();

}  // namespace korvel::cli
