// The earlier way of declaring a group (a variant of commands and one
// dispatch function), bound to the frame through Group while the groups
// move to the one way of cli/registry.h. Goes once the last group has moved.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/registry.h"

namespace korvel::cli {

// Declares the subcommands of a group whose parsed value is one `Cmd`.
template <class Cmd>
class Registrar {
  public:
    explicit Registrar(CommandSpec& node) : node_(&node) {}
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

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

    std::optional<Cmd>& value() { return value_; }

  private:
    CommandSpec* node_;
    std::optional<Cmd> value_;
    std::vector<std::shared_ptr<void>> keep_;
};

namespace detail {

template <class R>
struct LegacyCommand;
template <class Cmd>
struct LegacyCommand<void (*)(Registrar<Cmd>&)> {
    using type = Cmd;
};

}  // namespace detail

// A group of the earlier shape as a group-table binding.
template <auto Register, auto Handler>
void legacy_group(Group& group) {
    using Cmd = typename detail::LegacyCommand<decltype(Register)>::type;
    auto registrar = std::make_shared<Registrar<Cmd>>(group.node());
    Register(*registrar);
    group.command<Cmd>([registrar](const Cmd&, KorvelClient& client, const RunContext& context) {
        return Handler(*registrar->value(), client, context.format, context.out);
    });
}

}  // namespace korvel::cli
