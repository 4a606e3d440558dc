// How a command group declares its command line and plugs into the frame.
//
// A group lives in src/cli/commands/<group>.cpp (+ .h) and provides:
//
//   * its command value: one struct per subcommand, gathered in a variant
//     (`using CanvasCmd = std::variant<canvas::Get, canvas::Set>;`);
//   * `void register_<group>(Registrar<GroupCmd>&)`: declares the
//     subcommands, their options (bound to fields of the structs), help lines
//     and examples;
//   * a handler that runs the parsed value. A relay group takes the run's
//     client, a local one does not:
//       std::expected<void, CliError> dispatch_<group>(const GroupCmd&, KorvelClient&,
//                                                      OutputFormat, Output&);
//       std::expected<void, CliError> dispatch_<group>(const GroupCmd&, OutputFormat, Output&);
//
// and adds one line to the table in src/cli/groups.cpp:
//
//   bind<&canvas::register_canvas, &canvas::dispatch_canvas>("canvas"),
//
// A group without a line there is not part of the command line at all.
// The group's about text comes from the frame's table (src/cli/tree.cpp);
// the group only declares what is below it.
//
// Example (the shape of a real group):
//
//   namespace korvel::cli::canvas {
//   struct Get { std::string channel; };
//   struct Set { std::string channel; std::string content; };
//   using CanvasCmd = std::variant<Get, Set>;
//
//   void register_canvas(Registrar<CanvasCmd>& group) {
//       auto& get = group.subcommand<Get>("get", "Get the canvas document for a channel");
//       get.option("--channel", &Get::channel).help("Channel UUID");
//       auto& set = group.subcommand<Set>(
//           "set", "Set (replace) the canvas document for a channel");
//       set.option("--channel", &Set::channel).help("Channel UUID");
//       set.option("--content", &Set::content)
//           .help("Canvas content (markdown; use '-' to read from stdin)");
//       set.examples({"korvel canvas set --channel <UUID> --content -"});
//   }
//   }
//
// Rules the layer applies to every option, so groups need not:
//   * long options only (`--name value` or `--name=value`); no short forms;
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
//   * positional(name, &S::field) declares a bare argument such as <PATH>;
//   * nested groups (`repos protect list|set|remove`):
//       auto& protect = group.group<ProtectCmd>("protect", "about");   // ProtectCmd in the variant
//       auto& protect = group.group("protect", "about", &Protect::cmd); // wrapped in a struct
//     then protect.subcommand<...>(...) as above.
#pragma once

#include <cctype>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/command_spec.h"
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

// Declares the subcommands of a group (or of a nested group such as
// `repos protect`). The parsed subcommand's value ends up in value().
template <class Cmd>
class Registrar {
  public:
    explicit Registrar(CommandSpec& node) : node_(&node) {}
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

    CommandSpec& node() { return *node_; }

    // A subcommand whose options fill a `Sub`; the group's value becomes
    // that `Sub` (so `Cmd` must be assignable from it, as a variant is).
    template <class Sub>
    Subcommand<Sub>& subcommand(std::string name, std::string about) {
        CommandSpec& child = node_->add_subcommand(std::move(name), std::move(about));
        auto builder = std::make_unique<CommandBuilder<Sub>>(child);
        auto* raw = builder.get();
        child.finish = [this, &child](const std::vector<std::vector<std::string>>& values) {
            Sub sub{};
            for (std::size_t i = 0; i < child.options.size(); ++i)
                child.options[i].store(&sub, values[i]);
            value_ = Cmd(std::move(sub));
        };
        keep_.push_back(std::shared_ptr<void>(std::move(builder)));
        return *raw;
    }

    // A subcommand that has subcommands of its own; the group's value
    // becomes `Cmd(Inner)` once one of them is parsed (Inner is one of the
    // variant's alternatives).
    template <class Inner>
    Registrar<Inner>& group(std::string name, std::string about) {
        return nested<Inner>(std::move(name), std::move(about),
                             [](Inner inner) { return Cmd(std::move(inner)); });
    }

    // The same, for a variant alternative that wraps the inner value in a
    // field: `struct Protect { ProtectCmd cmd; };` with `&Protect::cmd`.
    template <class Wrapper, class Inner>
    Registrar<Inner>& group(std::string name, std::string about, Inner Wrapper::*field) {
        return nested<Inner>(std::move(name), std::move(about), [field](Inner inner) {
            Wrapper wrapper{};
            wrapper.*field = std::move(inner);
            return Cmd(std::move(wrapper));
        });
    }

    // For a command without subcommands (such as context-link): its own
    // options fill the whole `Cmd`.
    CommandBuilder<Cmd>& options() {
        auto builder = std::make_unique<CommandBuilder<Cmd>>(*node_);
        auto* raw = builder.get();
        node_->finish = [this](const std::vector<std::vector<std::string>>& values) {
            Cmd cmd{};
            for (std::size_t i = 0; i < node_->options.size(); ++i)
                node_->options[i].store(&cmd, values[i]);
            value_ = std::move(cmd);
        };
        keep_.push_back(std::shared_ptr<void>(std::move(builder)));
        return *raw;
    }

    std::optional<Cmd>& value() { return value_; }

  private:
    template <class Inner, class Wrap>
    Registrar<Inner>& nested(std::string name, std::string about, Wrap wrap) {
        CommandSpec& child = node_->add_subcommand(std::move(name), std::move(about));
        auto inner = std::make_unique<Registrar<Inner>>(child);
        auto* raw = inner.get();
        child.finish = [this, raw, wrap](const std::vector<std::vector<std::string>>&) {
            if (raw->value()) value_ = wrap(std::move(*raw->value()));
        };
        keep_.push_back(std::shared_ptr<void>(std::move(inner)));
        return *raw;
    }

    CommandSpec* node_;
    std::optional<Cmd> value_;
    std::vector<std::shared_ptr<void>> keep_;
};

// ---------------------------------------------------------------------------
// Binding a group to the frame.

// Handler shapes: a relay group receives the run's client; a local group
// (no key, no relay) does not.
template <class Cmd>
using RelayHandler = std::expected<void, CliError> (*)(const Cmd&, KorvelClient&, OutputFormat,
                                                       Output&);
template <class Cmd>
using LocalHandler = std::expected<void, CliError> (*)(const Cmd&, OutputFormat, Output&);

// What a group's handler gets from the frame.
struct RunContext {
    OutputFormat format = OutputFormat::Json;
    Output* out = nullptr;
    KorvelClient* client = nullptr;  // set for relay groups only
};

// A group made ready for one run: its declared tree and, after parsing, its
// value and handler.
class BoundGroup {
  public:
    virtual ~BoundGroup() = default;
    // Declares the group's subcommands (or options) on its node.
    virtual void declare(CommandSpec& node) = 0;
    // Runs the handler with the parsed value.
    virtual std::expected<void, CliError> run(const RunContext& context) = 0;
};

namespace detail {

template <class R>
struct RegisterTraits;
template <class Cmd>
struct RegisterTraits<void (*)(Registrar<Cmd>&)> {
    using Command = Cmd;
};

template <class H>
struct HandlerTraits;
template <class Cmd>
struct HandlerTraits<RelayHandler<Cmd>> {
    static constexpr bool needs_client = true;
};
template <class Cmd>
struct HandlerTraits<LocalHandler<Cmd>> {
    static constexpr bool needs_client = false;
};

template <auto Register, auto Handler>
struct GroupTraits {
    using Command = typename RegisterTraits<decltype(Register)>::Command;
    static constexpr bool needs_client = HandlerTraits<decltype(Handler)>::needs_client;
    static_assert(std::is_same_v<decltype(Handler), RelayHandler<Command>> ||
                      std::is_same_v<decltype(Handler), LocalHandler<Command>>,
                  "the handler must take the same command type that the registration declares");
};

template <auto Register, auto Handler>
class TypedGroup final : public BoundGroup {
    using Traits = GroupTraits<Register, Handler>;
    using Cmd = typename Traits::Command;

  public:
    void declare(CommandSpec& node) override {
        registrar_ = std::make_unique<Registrar<Cmd>>(node);
        Register(*registrar_);
    }

    std::expected<void, CliError> run(const RunContext& context) override {
        if (!registrar_ || !registrar_->value()) {
            return std::unexpected(CliError::other("internal error: no command was parsed"));
        }
        if constexpr (Traits::needs_client) {
            return Handler(*registrar_->value(), *context.client, context.format, *context.out);
        } else {
            return Handler(*registrar_->value(), context.format, *context.out);
        }
    }

  private:
    std::unique_ptr<Registrar<Cmd>> registrar_;
};

template <auto Register, auto Handler>
std::unique_ptr<BoundGroup> make_group() {
    return std::make_unique<TypedGroup<Register, Handler>>();
}

}  // namespace detail

// One line of the frame's group table.
struct GroupBinding {
    std::string_view name;
    bool needs_client;
    std::unique_ptr<BoundGroup> (*make)();
};

template <auto Register, auto Handler>
constexpr GroupBinding bind(std::string_view name) {
    return {name, detail::GroupTraits<Register, Handler>::needs_client,
            &detail::make_group<Register, Handler>};
}

}  // namespace korvel::cli
