// The command tree as data: what the parser reads and what help is made
// from. Command groups do not build these by hand; they declare their
// subcommands through the typed layer in cli/registry.h, which fills these
// records.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

// One allowed word of a value enumeration, with its optional help.
struct PossibleValue {
    std::string name;
    std::string help;
};

struct OptionSpec {
    enum class Arity {
        Flag,       // no value; present or not
        One,        // exactly one value, given at most once
        Repeated,   // exactly one value per occurrence, any number of occurrences
        Positional  // one bare word, in declaration order among the positionals
    };

    std::string name;        // long name without "--" (for a positional, its value name)
    char short_name = '\0';  // "-o" for 'o'; none when '\0'
    std::string value_name;  // shown as <VALUE_NAME>; empty for flags
    std::string help;
    Arity arity = Arity::One;
    bool required = false;
    std::vector<std::string> required_unless;  // long names; any of them present lifts `required`
    std::vector<std::string> conflicts;  // long names that may not appear together with this one
    std::vector<std::string> needs;      // long names that must appear when this one does
    std::optional<std::string> default_value;    // filled in when absent
    std::vector<PossibleValue> possible_values;  // empty: any text the checker accepts
    std::string env;                             // environment fallback (top-level options only)
    std::vector<std::string> hidden_aliases;     // further long names, not shown in help
    // The value is a file-system path taken as bytes: it may hold bytes that
    // are not UTF-8, which every other argument must be.
    bool raw_bytes = false;

    // Checks one raw value; returns the reason it is refused.
    std::function<std::optional<std::string>(std::string_view)> check;
    // Stores the raw values (in command-line order; empty when absent) into
    // the object being filled. Only called with values that passed `check`.
    std::function<void(void* target, const std::vector<std::string>& values)> store;

    std::string display() const;  // "--limit <LIMIT>", "--exact", "<PATH>"
};

struct CommandSpec {
    std::string name;
    std::string about;               // short help text (-h), and the line in the parent's list
    std::string long_about;          // --help text; empty means the same as about
    std::string after_help;          // shown under the options (e.g. an "Examples:" block)
    std::deque<OptionSpec> options;  // declaration order; positionals among them
    std::vector<std::unique_ptr<CommandSpec>> subcommands;
    CommandSpec* parent = nullptr;

    // A command with subcommands requires one of them. Only meaningful once
    // the command is expanded (ensure_expanded).
    bool has_subcommands() const { return !subcommands.empty(); }

    // Declared lazily: a top-level group's subcommands are only built when
    // that group is used, so one run does not pay for the whole tree.
    std::function<void(CommandSpec&)> expand;

    // Called once the command line is accepted, from the chosen leaf up to
    // the root: turns the values into the command's record.
    // values[i] belongs to options[i].
    std::function<void(const std::vector<std::vector<std::string>>& values)> finish;

    CommandSpec& add_subcommand(std::string name, std::string about);
    CommandSpec* find_subcommand(std::string_view name);
    // Runs `expand` once, when set.
    void ensure_expanded();
    // "korvel channels list"
    std::string path() const;
};

}  // namespace korvel::cli
