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

    ChosenVerb verb;                    // the chosen verb with its parsed options
    std::unique_ptr<Group> group;       // the chosen top-level group's declarations
    std::unique_ptr<CommandSpec> tree;  // the parsed tree
};

struct CliParse {
    ParseOutcome::Kind kind = ParseOutcome::Kind::Failure;
    std::string text;  // help or failure text
    Cli cli;           // set when kind is Parsed
    // As ParseOutcome's: the arguments taken as raw bytes (set when Parsed).
    std::vector<std::size_t> raw_arguments;
};

// `args` excludes the program name.
CliParse parse_cli(const std::vector<std::string>& args, const EnvLookup& env);

// One top-level command: its name and about text, and the function that
// declares its verbs (none yet: the command is not part of the command line).
struct GroupRow {
    std::string_view name;
    std::string_view about;
    void (*declare)(Group& group);
};

// Every top-level command in the order of help (src/cli/groups.cpp).
std::span<const GroupRow> group_table();

}  // namespace korvel::cli
