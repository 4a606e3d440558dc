/*
 * Turns the words of a command line into a ParseOutcome: parsed values, a help text or a failure
 * text, none of which is printed here. The words are walked once, left to right, and a Level is
 * opened for each subcommand entered; an option is looked up in the innermost level alone. When
 * the words are used up, each level is completed from the environment and the defaults, outermost
 * first, and then the finish hooks get the values, innermost first. Usage, failures and help are
 * rendered from the same command tree.
 */
#include "cli/parser.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace korvel::cli {

namespace {

constexpr std::string_view kHelpCommandAbout =
    "Print this message or the help of the given subcommand(s)";

// What one command of the path collected.
struct Level {
    CommandSpec* command;
    // Runs parallel to command->options: values[i] holds the texts for options[i] in the order
    // they were taken.
    std::vector<std::vector<std::string>> values;
    std::vector<bool> given;  // on the command line
    // An index into command->options, not a count of positionals: the search for the next one
    // starts here.
    std::size_t next_positional = 0;
    // Set once a word follows the command's name, a subcommand's name included. With env_supplied
    // it tells a command given on its own from an unfinished one.
    bool had_tokens = false;
    bool env_supplied = false;
};

// The vectors take their size from the options as they stand now, so the command has to be
// expanded before this call.
Level make_level(CommandSpec& command) {
    Level level{&command, {}, {}};
    level.values.resize(command.options.size());
    level.given.resize(command.options.size(), false);
    return level;
}

// Options that may be left out are folded into [OPTIONS]; required ones are spelled out ahead of
// the positionals, whatever the order of declaration. An option with required_unless counts as
// optional here, since another argument can stand in for it.
std::string usage(const CommandSpec& command) {
    std::string text = "Usage: " + command.path();
    bool optional_options = false;
    std::string required;
    std::string positionals;
    for (const auto& option : command.options) {
        if (option.arity == OptionSpec::Arity::Positional) {
            positionals +=
                option.required ? " <" + option.value_name + ">" : " [" + option.value_name + "]";
        } else if (option.required && option.required_unless.empty()) {
            required += ' ';
            required += option.display();
        } else {
            optional_options = true;
        }
    }
    if (optional_options) text += " [OPTIONS]";
    text += required;
    text += positionals;
    if (command.has_subcommands()) text += " <COMMAND>";
    return text;
}

std::string failure(const CommandSpec& command, std::string_view message, bool with_usage = true) {
    std::string text = "error: ";
    text += message;
    if (with_usage) text += "\n\n" + usage(command);
    text += "\n\nFor more information, try '--help'.";
    return text;
}

ParseOutcome fail(std::string text) {
    return {ParseOutcome::Kind::Failure, std::move(text), {}, {}};
}
ParseOutcome help(std::string text) {
    return {ParseOutcome::Kind::Help, std::move(text), {}, {}};
}

// A word that begins with a hyphen and goes on is never taken as the value
// of the option before it ("--content -h" does not publish "-h"): such a
// value is joined with "=" ("--content=-h", "--since=-5"). The lone hyphen
// is a value, the usual name of standard input.
bool looks_like_option(std::string_view word) {
    return word.size() > 1 && word.front() == '-';
}

// A positional has a name too, but it cannot be written as --name, hence the skip. The pointer
// leads into command.options and holds as long as that vector does not change.
OptionSpec* find_option(CommandSpec& command, std::string_view name) {
    for (auto& option : command.options) {
        if (option.arity == OptionSpec::Arity::Positional) continue;
        if (option.name == name ||
            std::ranges::find(option.hidden_aliases, name) != option.hidden_aliases.end())
            return &option;
    }
    return nullptr;
}

OptionSpec* find_short_option(CommandSpec& command, char name) {
    for (auto& option : command.options) {
        if (option.arity != OptionSpec::Arity::Positional && option.short_name == name)
            return &option;
    }
    return nullptr;
}

// Compares addresses, so the option must come from this very command's vector, as one from
// find_option does. Any other yields options.size(), which is no valid slot in a Level.
std::size_t index_of(const CommandSpec& command, const OptionSpec* option) {
    for (std::size_t i = 0; i < command.options.size(); ++i) {
        if (&command.options[i] == option) return i;
    }
    return command.options.size();
}

// The command name that an option declared on an ancestor must precede
// (for `--relay` after `channels list`: "channels"), if any ancestor has it.
std::optional<std::string> owner_command_of(const CommandSpec& command, std::string_view name) {
    // below trails up by one step, so it is the child through which the ancestor was reached. The
    // nearest ancestor wins. Hidden aliases are not compared, so a misplaced alias gets no tip.
    const CommandSpec* below = &command;
    for (const CommandSpec* up = command.parent; up != nullptr; below = up, up = up->parent) {
        for (const auto& option : up->options) {
            if (option.arity != OptionSpec::Arity::Positional && option.name == name)
                return below->name;
        }
    }
    return std::nullopt;
}

// Checks one value and, when accepted, records it. Returns the failure text.
std::optional<std::string> take_value(Level& level, std::size_t index, std::string value) {
    // An option with possible values never has its check run. Setting level.given is left to the
    // caller, because values from the environment pass through here too and must not count as
    // typed.
    CommandSpec& command = *level.command;
    const OptionSpec& option = command.options[index];
    if (!option.possible_values.empty()) {
        bool known =
            std::any_of(option.possible_values.begin(), option.possible_values.end(),
                        [&](const PossibleValue& possible) { return possible.name == value; });
        if (!known) {
            std::string list;
            for (const auto& possible : option.possible_values) {
                if (!list.empty()) list += ", ";
                list += possible.name;
            }
            return failure(command,
                           "invalid value '" + value + "' for '" + option.display() +
                               "'\n  [possible values: " + list + "]",
                           false);
        }
    } else if (option.check) {
        if (auto refused = option.check(value)) {
            return failure(
                command,
                "invalid value '" + value + "' for '" + option.display() + "': " + *refused, false);
        }
    }
    level.values[index].push_back(std::move(value));
    return std::nullopt;
}

// Fills absent options from the environment or their defaults, then checks
// conflicts, requirements and presence.
std::optional<std::string> complete_level(Level& level, const EnvLookup& env) {
    CommandSpec& command = *level.command;
    // Three grades of presence matter below: given means typed on the command line, present adds a
    // value from the environment, and a default only fills values. So a default satisfies
    // required, but neither causes a conflict nor meets another option's needs.
    std::vector<bool> present = level.given;
    for (std::size_t i = 0; i < command.options.size(); ++i) {
        if (level.given[i]) continue;
        const OptionSpec& option = command.options[i];
        if (!option.env.empty() && env) {
            // An option's variable set to the empty text counts as unset.
            if (auto value = env(option.env); value && !value->empty()) {
                if (auto refused = take_value(level, i, *value)) return refused;
                present[i] = true;
                level.env_supplied = true;
                continue;
            }
        }
        // Reached also when the variable is unset or empty. The default does not go through
        // take_value, so it is not checked.
        if (option.default_value) level.values[i].push_back(*option.default_value);
    }

    // Names are resolved within this command alone, so conflicts, needs and required_unless have
    // to name options of the same command.
    auto is_given = [&](std::string_view name) {
        for (std::size_t i = 0; i < command.options.size(); ++i) {
            if (command.options[i].name == name && present[i]) return true;
        }
        return false;
    };
    auto display_of = [&](std::string_view name) -> std::string {
        for (const auto& option : command.options) {
            if (option.name == name) return option.display();
        }
        return "--" + std::string(name);
    };

    // Only a typed option starts a conflict, but the other side may come from the environment: a
    // typed option is refused if one it lists was set by a variable, while two set by variables
    // pass.
    for (std::size_t i = 0; i < command.options.size(); ++i) {
        if (!level.given[i]) continue;
        const OptionSpec& option = command.options[i];
        for (const auto& other : option.conflicts) {
            if (is_given(other)) {
                return failure(command, "the argument '" + option.display() +
                                            "' cannot be used with '" + display_of(other) + "'");
            }
        }
    }

    std::vector<std::string> missing;
    for (std::size_t i = 0; i < command.options.size(); ++i) {
        const OptionSpec& option = command.options[i];
        if (present[i] || !level.values[i].empty() || !option.required) continue;
        bool lifted =
            std::any_of(option.required_unless.begin(), option.required_unless.end(), is_given);
        if (!lifted) missing.push_back(option.display());
    }
    for (std::size_t i = 0; i < command.options.size(); ++i) {
        if (!present[i]) continue;
        for (const auto& other : command.options[i].needs) {
            std::string shown = display_of(other);
            // An argument can be required in its own right and also needed by others; comparing
            // the displayed text keeps it listed once.
            if (!is_given(other) &&
                std::find(missing.begin(), missing.end(), shown) == missing.end()) {
                missing.push_back(shown);
            }
        }
    }
    if (!missing.empty()) {
        std::string message = "the following required arguments were not provided:";
        for (const auto& name : missing) message += "\n  " + name;
        return failure(command, message);
    }
    return std::nullopt;
}

ParseOutcome help_subcommand(CommandSpec& start, const std::vector<std::string>& args,
                             std::size_t from) {
    // Goes one level deeper per word, so "help channels list" ends at list, and with no words left
    // the start command itself is shown. Options are not recognised here: a word with a hyphen is
    // looked up as a name like the rest.
    CommandSpec* target = &start;
    for (std::size_t i = from; i < args.size(); ++i) {
        target->ensure_expanded();
        CommandSpec* child = target->find_subcommand(args[i]);
        if (child == nullptr)
            return fail(failure(*target, "unrecognized subcommand '" + args[i] + "'"));
        target = child;
    }
    target->ensure_expanded();
    return help(render_help(*target, true));
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
    // The text is copied because a later change to the environment may alter getenv's storage. A
    // variable set to nothing comes back as empty text, not as nullopt; complete_level treats the
    // two alike.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Word 0 is parsed like the rest, so args must not contain the program name. The tree under root
// must outlive the outcome, whose path refers to its commands.
ParseOutcome parse_command_line(CommandSpec& root, const std::vector<std::string>& args,
                                const EnvLookup& env) {
    root.ensure_expanded();
    std::vector<Level> levels;
    levels.push_back(make_level(root));
    bool only_positionals = false;
    // Positions in args of the words that hold the value of a raw_bytes option.
    std::vector<std::size_t> raw_arguments;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& token = args[i];
        // Taken afresh for each word, because entering a subcommand grows the vector and may move
        // its elements.
        Level& level = levels.back();
        CommandSpec& command = *level.command;
        level.had_tokens = true;

        if (!only_positionals && token == "--") {
            // Holds for the rest of the line, in deeper levels too. Later words with a hyphen are
            // plain words, a second "--" included, but subcommand names are still recognised.
            only_positionals = true;
            continue;
        }
        // "-o VALUE", "-oVALUE" and "-o=VALUE" stand for the long option
        // that declares the short name.
        OptionSpec* short_option = nullptr;
        if (!only_positionals && token.size() >= 2 && token[0] == '-' && token[1] != '-')
            short_option = find_short_option(command, token[1]);
        if (!only_positionals && (token.starts_with("--") || short_option != nullptr)) {
            // Both forms lose two characters: the two hyphens, or the hyphen and the letter.
            // "-ofile" leaves "file"; one leading "=" is dropped, so "-o=file" gives the same and
            // "-o=" gives an empty value.
            std::string_view body = std::string_view(token).substr(2);
            std::optional<std::string> attached;
            if (short_option != nullptr) {
                if (!body.empty())
                    attached = std::string(body.starts_with('=') ? body.substr(1) : body);
                // From here on the long name stands in for the letter. Short flags cannot be
                // bundled: if v is a flag, "-vq" arrives with "q" attached and is refused below.
                body = short_option->name;
            } else if (auto eq = body.find('='); eq != std::string_view::npos) {
                attached = std::string(body.substr(eq + 1));
                body = body.substr(0, eq);
            }
            OptionSpec* option = find_option(command, body);
            // Comes after the lookup, so a command may declare a help option of its own. It
            // answers at once: later words and missing arguments are not examined, but a mistake
            // in an earlier word has already ended the parse.
            if (option == nullptr && body == "help" && !attached)
                return help(render_help(command, true));
            if (option == nullptr) {
                std::string message = "unexpected argument '--" + std::string(body) + "' found";
                if (auto owner = owner_command_of(command, body)) {
                    message += "\n\n  tip: '--" + std::string(body) +
                               "' belongs before the command name '" + *owner + "'";
                }
                return fail(failure(command, message));
            }
            std::size_t index = index_of(command, option);
            if (option->arity == OptionSpec::Arity::Flag) {
                if (attached) {
                    return fail(failure(command, "unexpected value '" + *attached + "' for '" +
                                                     option->display() +
                                                     "' found; no more were expected"));
                }
                if (level.given[index]) {
                    return fail(failure(command, "the argument '" + option->display() +
                                                     "' cannot be used multiple times"));
                }
                level.given[index] = true;
                level.values[index].push_back("true");
                continue;
            }
            // Repeated passes this test and appends one more value per use. A positional cannot
            // get here, as find_option skips it.
            if (option->arity == OptionSpec::Arity::One && level.given[index]) {
                return fail(failure(command, "the argument '" + option->display() +
                                                 "' cannot be used multiple times"));
            }
            // An attached value is taken whatever it begins with, even when empty. The next word
            // is taken unless it looks like an option, and "--" does, so an option right before
            // "--" fails for want of a value.
            std::string value;
            if (attached) {
                value = *attached;
            } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                value = args[++i];
            } else {
                return fail(failure(command, "a value is required for '" + option->display() +
                                                 "' but none was supplied"));
            }
            level.given[index] = true;
            // i has moved on if the value was a word of its own: "--name x" at positions 0 and 1
            // records 1, while "--name=x" at 0 records 0.
            if (option->raw_bytes) raw_arguments.push_back(i);
            if (auto refused = take_value(level, index, std::move(value))) return fail(*refused);
            continue;
        }
        if (!only_positionals && token == "-h") return help(render_help(command, false));
        // A lone hyphen passes. A negative number such as "-5" is refused as a positional unless
        // "--" came before it.
        if (!only_positionals && looks_like_option(token)) {
            return fail(failure(command, "unexpected argument '" + token + "' found"));
        }

        if (command.has_subcommands()) {
            if (token == "help") return help_subcommand(command, args, i + 1);
            CommandSpec* child = command.find_subcommand(token);
            if (child == nullptr)
                return fail(failure(command, "unrecognized subcommand '" + token + "'"));
            child->ensure_expanded();
            // The push may reallocate the vector and leave the reference level dangling, so the
            // loop goes straight on to the next word.
            levels.push_back(make_level(*child));
            continue;
        }

        std::size_t index = command.options.size();
        // With options declared as flag, positional, flag, positional, the first bare word takes
        // index 1 and the second index 3. The next search then starts at 4, finds nothing, and a
        // third word is refused.
        for (std::size_t k = level.next_positional; k < command.options.size(); ++k) {
            if (command.options[k].arity == OptionSpec::Arity::Positional) {
                index = k;
                break;
            }
        }
        if (index == command.options.size())
            return fail(failure(command, "unexpected argument '" + token + "' found"));
        level.next_positional = index + 1;
        level.given[index] = true;
        if (command.options[index].raw_bytes) raw_arguments.push_back(i);
        if (auto refused = take_value(level, index, token)) return fail(*refused);
    }

    // Runs after the whole line is read, so an option may precede the one it needs or conflicts
    // with. With mistakes on two levels the outer one is reported.
    for (auto& level : levels) {
        if (auto refused = complete_level(level, env)) return fail(*refused);
    }

    // Must follow complete_level, which sets env_supplied.
    Level& last = levels.back();
    if (last.command->has_subcommands()) {
        // A command given on its own answers with its help, as the failure.
        if (!last.had_tokens && !last.env_supplied) return fail(render_help(*last.command, false));
        return fail(failure(*last.command, "a subcommand is required but one was not provided"));
    }

    ParseOutcome outcome{ParseOutcome::Kind::Parsed, {}, {}, std::move(raw_arguments)};
    // Reached only when every check has passed, so a refused command line runs no finish hook. The
    // hooks go from the innermost command outwards, while path lists the root first.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        if (it->command->finish) it->command->finish(it->values);
    }
    for (auto& level : levels) outcome.path.push_back(level.command);
    return outcome;
}

std::string render_help(CommandSpec& command, bool long_form) {
    command.ensure_expanded();
    // A long text equal to the short one counts as none, and the help line then does not point
    // from one form to the other.
    const bool has_long = !command.long_about.empty() && command.long_about != command.about;
    std::string text;
    const std::string& about = long_form && has_long ? command.long_about : command.about;
    if (!about.empty()) text += about + "\n\n";
    text += usage(command);

    struct Row {
        std::string left;
        std::string right;
        std::vector<std::string> below;
    };
    // Appends to text at once, so the order of the calls is the order shown. Columns are set per
    // section: with "  get" (5 characters) and "  publish" (9), width is 9, the first is padded
    // with 6 spaces and both descriptions start after 11 characters.
    auto section = [&](std::string_view title, const std::vector<Row>& rows) {
        if (rows.empty()) return;
        std::size_t width = 0;
        for (const auto& row : rows) width = std::max(width, row.left.size());
        text += "\n\n";
        text += title;
        text += ":";
        for (const auto& row : rows) {
            text += "\n" + row.left;
            if (!row.right.empty())
                text += std::string(width - row.left.size() + 2, ' ') + row.right;
            for (const auto& line : row.below) {
                text += '\n';
                text.append(width + 2, ' ');
                text += line;
            }
        }
    };

    std::vector<Row> commands;
    for (const auto& child : command.subcommands)
        commands.push_back({"  " + child->name, child->about, {}});
    if (command.has_subcommands())
        commands.push_back({"  help", std::string(kHelpCommandAbout), {}});
    section("Commands", commands);

    std::vector<Row> arguments;
    std::vector<Row> options;
    for (const auto& option : command.options) {
        Row row;
        row.right = option.help;
        // Notes follow the help text in a fixed order: variable, default, possible values. They
        // are appended to row.right, so the help text has to be there first.
        auto annotate = [&](std::string note) {
            if (!row.right.empty()) row.right += " ";
            row.right += note;
        };
        if (!option.env.empty()) annotate("[env: " + option.env + "]");
        if (option.default_value) annotate("[default: " + *option.default_value + "]");
        bool described =
            std::any_of(option.possible_values.begin(), option.possible_values.end(),
                        [](const PossibleValue& value) { return !value.help.empty(); });
        // Values get a line each only in the long form and if at least one has help; otherwise
        // their names go into a note. The padding aligns the texts: for "on" and "off" width is 3,
        // so "on:" is followed by two spaces and "off:" by one.
        if (long_form && described) {
            std::size_t width = 0;
            for (const auto& value : option.possible_values)
                width = std::max(width, value.name.size());
            row.below.push_back("Possible values:");
            for (const auto& value : option.possible_values) {
                row.below.push_back("- " + value.name + ":" +
                                    std::string(width - value.name.size() + 1, ' ') + value.help);
            }
        } else if (!option.possible_values.empty()) {
            std::string list;
            for (const auto& value : option.possible_values) {
                if (!list.empty()) list += ", ";
                list += value.name;
            }
            annotate("[possible values: " + list + "]");
        }
        if (option.arity == OptionSpec::Arity::Positional) {
            row.left = "  " + option.display();
            arguments.push_back(std::move(row));
        } else {
            // The six spaces match the length of "  -o, ", so long names line up with or without a
            // short one.
            row.left = option.short_name != '\0' ? std::string("  -") + option.short_name + ", "
                                                 : std::string("      ");
            row.left += option.display();
            if (option.arity == OptionSpec::Arity::Repeated) row.left += "...";
            options.push_back(std::move(row));
        }
    }
    std::string help_line = "Print help";
    if (has_long)
        help_line += long_form ? " (see a summary with '-h')" : " (see more with '--help')";
    // Added by hand because the parser answers -h and --help without a declared option. This row
    // also means the Options section is never empty.
    options.push_back({"  -h, --help", help_line, {}});
    section("Arguments", arguments);
    section("Options", options);

    if (!command.after_help.empty()) text += "\n\n" + command.after_help;
    return text;
}

}  // namespace korvel::cli
