/*
 * Builds and searches the tree of commands. Parents own their children through subcommands, and
 * children point back through parent, which path follows up to the root.
 */
#include "cli/command_spec.h"

namespace korvel::cli {

std::string OptionSpec::display() const {
    if (arity == Arity::Positional) return "<" + value_name + ">";
    if (arity == Arity::Flag) return "--" + name;
    return "--" + name + " <" + value_name + ">";
}

CommandSpec& CommandSpec::add_subcommand(std::string child_name, std::string child_about) {
    auto child = std::make_unique<CommandSpec>();
    child->name = std::move(child_name);
    child->about = std::move(child_about);
    child->parent = this;
    subcommands.push_back(std::move(child));
    return *subcommands.back();
}

CommandSpec* CommandSpec::find_subcommand(std::string_view wanted) {
    for (auto& child : subcommands) {
        if (child->name == wanted) return child.get();
    }
    return nullptr;
}

void CommandSpec::ensure_expanded() {
    if (!expand) return;
    // expand is cleared before it runs, so a call back into ensure_expanded from inside it returns
    // at once, and the local run keeps the function alive meanwhile.
    auto run = std::move(expand);
    expand = nullptr;
    run(*this);
}

std::string CommandSpec::path() const {
    if (parent == nullptr) return name;
    return parent->path() + " " + name;
}

}  // namespace korvel::cli
