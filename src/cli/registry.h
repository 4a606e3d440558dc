// How a command group declares its command line and plugs into the frame:
// the group contract.
//
// A group lives in src/cli/commands/<group>/ (or src/cli/commands/<group>.cpp
// and .h when small), namespace korvel::cli::<group>, and provides:
//
//   * one options struct per verb, its fields named after the options
//     (`--reply-to` fills `reply_to`);
//   * one run function per verb. A relay verb takes the run's client, a local
//     verb (no key, no relay) leaves it out; which one a verb is follows from
//     its signature alone:
//       std::expected<void, CliError> run_get(const GetOptions&, KorvelClient&, const RunContext&);
//       std::expected<void, CliError> run_inspect(const InspectOptions&, const RunContext&);
//   * `void register_<group>(Group& group)`, binding each verb where it is
//     declared (no dispatch switch, no variant of commands):
//       auto& get = group.subcommand<GetOptions>("get", "Get the canvas document", &run_get);
//       get.option("--channel", &GetOptions::channel).help("Channel UUID");
//       get.examples({"korvel canvas get --channel <UUID>"});
//       auto& protect = group.group("protect", "Manage protection rules");  // nested group
//       protect.subcommand<ProtectListOptions>("list", "...", &run_protect_list);
//     A group without subcommands (context-link) binds its one verb with
//     `group.command<Options>(&run)`.
//
// and is ONE row of the group table in src/cli/groups.cpp (help order, name,
// about text, `&<group>::register_<group>`). A row without a binding is not
// part of the command line.
//
// A verb reaches the world only through its RunContext: `ctx.out` for
// results (line/write) and notices (standard error), `ctx.in` for standard
// input (cli/input.h: read_or_stdin, read_file_or_stdin, read_at_most),
// `ctx.env("NAME")` for the environment, `ctx.format` for --format. It never
// calls std::getenv, reads stdin or prints through std::cout.
//
// What groups share, used rather than copied:
//   * event kinds: src/sdk/kinds.h; events are built by src/sdk builders;
//   * builder errors: cli/publish.h `sdk_error` (invalid input -> User with
//     the bare text, anything else -> Other) and `builder_failed` ("<builder>
//     failed: {}");
//   * writing: cli/publish.h `publish_and_print`, `publish_with_key` (a create
//     answer with an added id), `publish_or_conflict` ("duplicate" ->
//     Conflict), all over the one parsed write answer (client/write_reply.h);
//   * reading: an answer is checked once and read where it lies
//     (client/answer.h: `CheckedAnswer`, `each_event`, `first_event`,
//     `read_event_fields`, `each_tag`; `read_event` for a whole NIP-01
//     event; `client.query_pages` for paged reads), printed from its own
//     text (`print_queried_events`, `write_event`, cli/event_output.h);
//   * the verified head of a replaceable event: cli/head_update.h;
//   * identifier checks: cli/identifiers.h (parse_uuid, validate_hex64,
//     parse_event_id, validate_repo_id, ...).
//
// Rules the layer applies to every option, so groups need not:
//   * long options (`--name value` or `--name=value`); a short form ("-o")
//     only where declared with `.short_name('o')`;
//   * a value that begins with "-" and goes on must be joined by "="
//     (`--content=-h`, `--since=-5`); the lone hyphen is a value (`--content -`);
//   * the value name defaults to the long name in upper case with "-" as
//     "_" (`--emoji-url` shows <EMOJI_URL>); `.value_name()` changes it;
//   * the field's type decides what is accepted and whether it is required:
//       std::string, integers, sdk::Uuid        required, one value
//       std::optional<T> of those               optional, one value
//       std::vector<std::string>                repeatable, one value per use
//       bool (through flag())                   a flag: no value, "--x=y" refused
//     `.default_value("50")` fills an absent option (and makes it optional);
//     `.required()` forces presence; `.required_unless("--template")`,
//     `.conflicts_with("--no-ttl")` and `.needs("--name")` relate options
//     (a conflict declared on one side is checked both ways);
//   * integers are plain decimal digits with an optional sign, checked
//     against the field type's range ("010" is ten; "0x10", " 5" are refused);
//   * any option given twice (other than a repeatable one) is refused;
//   * enumerations: option(name, &S::field, {{"stream", Type::Stream}, ...})
//     on an E or std::optional<E> field; values match exactly, help lists them;
//   * positional(name, &S::field) declares a bare argument such as <PATH>.
#pragma once

#include <cctype>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/command_spec.h"
#include "cli/parser.h"
#include "client/error.h"
#include "sdk/uuid.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli {

class Output;

// The top-level --format switch.
enum class OutputFormat { Json, Compact };

// ---------------------------------------------------------------------------
// Value parsing for option fields.

namespace detail {

// Plain decimal: an optional sign, then digits only.
template <std::integral T>
std::expected<T, std::string> parse_decimal(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    bool negative = text.front() == '-';
    std::string_view digits = negative || text.front() == '+' ? text.substr(1) : text;
    if (digits.empty()) return std::unexpected("invalid digit found in string");
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    }
    if (negative && std::is_unsigned_v<T>) return std::unexpected("invalid digit found in string");
    // from_chars reads a leading '-' but not a '+'.
    std::string_view number = negative ? text : digits;
    T value{};
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value, 10);
    if (ec == std::errc::result_out_of_range) {
        return std::unexpected(negative ? "number too small to fit in target type"
                                        : "number too large to fit in target type");
    }
    if (ec != std::errc{} || end != number.data() + number.size()) {
        return std::unexpected("invalid digit found in string");
    }
    return value;
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// How one value of type T is read from its text.
template <class T>
struct ValueParser;

template <>
struct ValueParser<std::string> {
    static std::expected<std::string, std::string> parse(std::string_view text) {
        return std::string(text);
    }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct ValueParser<T> {
    static std::expected<T, std::string> parse(std::string_view text) {
        return parse_decimal<T>(text);
    }
};

template <>
struct ValueParser<sdk::Uuid> {
    static std::expected<sdk::Uuid, std::string> parse(std::string_view text) {
        return sdk::Uuid::parse(text);
    }
};

// The enumeration held by an E or std::optional<E> field.
template <class T>
struct EnumOf {
    using type = T;
};
template <class T>
struct EnumOf<std::optional<T>> {
    using type = T;
};

template <class T>
concept Parsable = requires(std::string_view text) {
    { ValueParser<T>::parse(text) } -> std::same_as<std::expected<T, std::string>>;
};

}  // namespace detail

// One word of an enumeration option and the value it stands for.
template <class E>
struct Choice {
    std::string name;
    E value;
    std::string help = {};
};

// ---------------------------------------------------------------------------
// Declaring options.

// A handle on one declared option, for the chained settings.
class OptionRef {
  public:
    explicit OptionRef(OptionSpec& spec) : spec_(&spec) {}

    OptionRef& help(std::string text) {
        spec_->help = std::move(text);
        return *this;
    }
    // A one-letter form ("-o") besides the long name, where a command's
    // documented interface has one.
    OptionRef& short_name(char name) {
        spec_->short_name = name;
        return *this;
    }
    OptionRef& value_name(std::string name) {
        spec_->value_name = std::move(name);
        return *this;
    }
    // Filled in when the option is absent; shown in help.
    OptionRef& default_value(std::string text) {
        spec_->default_value = std::move(text);
        spec_->required = false;
        return *this;
    }
    // The value is a path taken as bytes, without the UTF-8 check.
    OptionRef& raw_bytes() {
        spec_->raw_bytes = true;
        return *this;
    }
    OptionRef& required() {
        spec_->required = true;
        return *this;
    }
    // Required unless the other option ("--template") is given.
    OptionRef& required_unless(std::string other) {
        spec_->required = true;
        spec_->required_unless.push_back(strip_dashes(std::move(other)));
        return *this;
    }
    OptionRef& conflicts_with(std::string other) {
        spec_->conflicts.push_back(strip_dashes(std::move(other)));
        return *this;
    }
    // This option may only be given together with the other one.
    OptionRef& needs(std::string other) {
        spec_->needs.push_back(strip_dashes(std::move(other)));
        return *this;
    }
    // A further long name ("--subject") that works like this one but is not
    // shown in help; giving both counts as giving the option twice.
    OptionRef& hidden_alias(std::string other) {
        spec_->hidden_aliases.push_back(strip_dashes(std::move(other)));
        return *this;
    }
    // Environment variable used when the option is absent (top level only).
    OptionRef& env(std::string variable) {
        spec_->env = std::move(variable);
        return *this;
    }
    // Help lines for the words of an enumeration, in declaration order.
    OptionRef& value_help(std::vector<std::string> lines) {
        for (std::size_t i = 0; i < lines.size() && i < spec_->possible_values.size(); ++i) {
            spec_->possible_values[i].help = std::move(lines[i]);
        }
        return *this;
    }

    static std::string strip_dashes(std::string_view name) {
        if (name.starts_with("--")) name.remove_prefix(2);
        return std::string(name);
    }

  private:
    OptionSpec* spec_;
};

// Declares the options of one command whose values fill a `Target`.
template <class Target>
class CommandBuilder {
  public:
    explicit CommandBuilder(CommandSpec& node) : node_(&node) {}

    CommandSpec& node() { return *node_; }

    // A value option; the field type says what it accepts (see the top of
    // this file).
    template <class T>
    OptionRef option(std::string long_name, T Target::*field) {
        OptionSpec& spec = add(std::move(long_name));
        if constexpr (std::same_as<T, std::vector<std::string>>) {
            spec.arity = OptionSpec::Arity::Repeated;
            spec.check = [](std::string_view) { return std::optional<std::string>{}; };
            spec.store = [field](void* target, const std::vector<std::string>& values) {
                static_cast<Target*>(target)->*field = values;
            };
        } else if constexpr (detail::is_optional<T>::value) {
            using V = typename T::value_type;
            static_assert(detail::Parsable<V>, "unsupported option field type");
            spec.check = check_with<V>();
            spec.store = [field](void* target, const std::vector<std::string>& values) {
                if (values.empty()) return;
                static_cast<Target*>(target)->*field =
                    *detail::ValueParser<V>::parse(values.back());
            };
        } else {
            static_assert(detail::Parsable<T>, "unsupported option field type");
            spec.required = true;
            spec.check = check_with<T>();
            spec.store = [field](void* target, const std::vector<std::string>& values) {
                if (values.empty()) return;
                static_cast<Target*>(target)->*field =
                    *detail::ValueParser<T>::parse(values.back());
            };
        }
        return OptionRef(spec);
    }

    // An enumeration option on an E or std::optional<E> field.
    template <class T>
    OptionRef option(std::string long_name, T Target::*field,
                     std::vector<Choice<typename detail::EnumOf<T>::type>> choices) {
        OptionSpec& spec = add(std::move(long_name));
        spec.required = !detail::is_optional<T>::value;
        for (const auto& choice : choices)
            spec.possible_values.push_back({choice.name, choice.help});
        // The parser refuses words outside the list before anything is stored.
        spec.check = [](std::string_view) { return std::optional<std::string>{}; };
        spec.store = [field, choices = std::move(choices)](void* target,
                                                           const std::vector<std::string>& values) {
            if (values.empty()) return;
            for (const auto& choice : choices) {
                if (choice.name == values.back())
                    static_cast<Target*>(target)->*field = choice.value;
            }
        };
        return OptionRef(spec);
    }

    // A flag: no value; true when given.
    OptionRef flag(std::string long_name, bool Target::*field) {
        OptionSpec& spec = add(std::move(long_name));
        spec.arity = OptionSpec::Arity::Flag;
        spec.value_name.clear();
        spec.check = [](std::string_view) { return std::optional<std::string>{}; };
        spec.store = [field](void* target, const std::vector<std::string>& values) {
            static_cast<Target*>(target)->*field = !values.empty();
        };
        return OptionRef(spec);
    }

    // A bare argument (<PATH>); required unless the field is optional.
    template <class T>
    OptionRef positional(std::string value_name, T Target::*field) {
        OptionRef ref = option("--" + value_name, field);
        OptionSpec& spec = node_->options.back();
        spec.arity = OptionSpec::Arity::Positional;
        spec.name = value_name;
        spec.value_name = value_name;
        return ref;
    }

    // Text shown by --help in place of the about line.
    CommandBuilder& long_about(std::string text) {
        node_->long_about = std::move(text);
        return *this;
    }
    // An "Examples:" block under the options, one example per line.
    CommandBuilder& examples(const std::vector<std::string>& lines) {
        std::string text = "Examples:";
        for (const auto& line : lines) text += "\n  " + line;
        node_->after_help = std::move(text);
        return *this;
    }
    // Any text under the options, verbatim.
    CommandBuilder& after_help(std::string text) {
        node_->after_help = std::move(text);
        return *this;
    }

  private:
    OptionSpec& add(std::string long_name) {
        OptionSpec& spec = node_->options.emplace_back();
        spec.name = OptionRef::strip_dashes(std::move(long_name));
        spec.value_name = default_value_name(spec.name);
        return spec;
    }

    static std::string default_value_name(std::string_view name) {
        std::string out;
        for (char c : name)
            out += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }

    template <class V>
    static std::function<std::optional<std::string>(std::string_view)> check_with() {
        return [](std::string_view text) -> std::optional<std::string> {
            auto parsed = detail::ValueParser<V>::parse(text);
            if (parsed) return std::nullopt;
            return parsed.error();
        };
    }

    CommandSpec* node_;
};

// A subcommand's declaration handle: its options fill one `Sub`.
template <class Sub>
using Subcommand = CommandBuilder<Sub>;

// ---------------------------------------------------------------------------
// Binding verbs to the command line.

// What a verb gets from the frame besides its options.
struct RunContext {
    OutputFormat format = OutputFormat::Json;
    Output& out;           // results on standard output, notices on standard error
    std::FILE* in;         // standard input (a test passes its own stream)
    const EnvLookup& env;  // the environment (a test passes its own table)
};

template <class Options>
using RelayVerb = std::expected<void, CliError> (*)(const Options&, KorvelClient&,
                                                    const RunContext&);
template <class Options>
using LocalVerb = std::expected<void, CliError> (*)(const Options&, const RunContext&);

// The verb the parsed command line chose, holding its parsed options.
struct ChosenVerb {
    bool needs_client = false;
    // `client` is null for a local verb.
    std::function<std::expected<void, CliError>(KorvelClient* client, const RunContext&)> run;
};

// Declares the verbs of a group (or of a nested group such as
// `repos protect`) on its node of the command tree.
class Group {
  public:
    Group(CommandSpec& node, ChosenVerb& chosen) : node_(&node), chosen_(&chosen) {}
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    CommandSpec& node() { return *node_; }

    // A verb whose options fill an `Options` and which `run` runs: a relay
    // verb (Options, KorvelClient&, RunContext) or a local one (Options,
    // RunContext). Any callable of those shapes binds (tests bind lambdas).
    template <class Options, class Verb>
    CommandBuilder<Options>& subcommand(std::string name, std::string about, Verb run) {
        CommandSpec& child = node_->add_subcommand(std::move(name), std::move(about));
        return bind<Options>(child, std::move(run));
    }

    // A verb with verbs of its own.
    Group& group(std::string name, std::string about) {
        CommandSpec& child = node_->add_subcommand(std::move(name), std::move(about));
        groups_.push_back(std::make_unique<Group>(child, *chosen_));
        return *groups_.back();
    }

    // The group's own verb, for a group without subcommands (context-link).
    template <class Options, class Verb>
    CommandBuilder<Options>& command(Verb run) {
        return bind<Options>(*node_, std::move(run));
    }

  private:
    template <class Options, class Verb>
    CommandBuilder<Options>& bind(CommandSpec& node, Verb run) {
        constexpr bool relay =
            std::is_invocable_r_v<std::expected<void, CliError>, const Verb&, const Options&,
                                  KorvelClient&, const RunContext&>;
        static_assert(relay || std::is_invocable_r_v<std::expected<void, CliError>, const Verb&,
                                                     const Options&, const RunContext&>,
                      "a verb runs as (const Options&, KorvelClient&, const RunContext&) or "
                      "(const Options&, const RunContext&)");
        node.finish = [&node, chosen = chosen_,
                       run = std::move(run)](const std::vector<std::vector<std::string>>& values) {
            Options options{};
            for (std::size_t i = 0; i < node.options.size(); ++i)
                node.options[i].store(&options, values[i]);
            chosen->needs_client = relay;
            chosen->run = [options = std::move(options), run](
                              KorvelClient* client,
                              const RunContext& context) -> std::expected<void, CliError> {
                if constexpr (relay) {
                    return run(options, *client, context);
                } else {
                    return run(options, context);
                }
            };
        };
        auto builder = std::make_unique<CommandBuilder<Options>>(node);
        auto* raw = builder.get();
        builders_.push_back(std::shared_ptr<void>(std::move(builder)));
        return *raw;
    }

    CommandSpec* node_;
    ChosenVerb* chosen_;
    std::vector<std::unique_ptr<Group>> groups_;
    std::vector<std::shared_ptr<void>> builders_;
};

}  // namespace korvel::cli
