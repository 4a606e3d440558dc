#include "cli/tree.h"

#include <span>
#include <string_view>

namespace korvel::cli {

namespace {

constexpr std::string_view kAbout = "Korvel CLI \u2014 interact with a Korvel relay";

constexpr std::string_view kLongAbout =
    "Korvel CLI \u2014 interact with a Korvel relay\n"
    "\n"
    "Configuration (flags override env vars):\n"
    "  KORVEL_RELAY_URL     Relay base URL        [default: http://localhost:3000]\n"
    "  KORVEL_PRIVATE_KEY   Nostr private key (hex or nsec)  [required]\n"
    "  KORVEL_AUTH_TAG      NIP-OA auth tag JSON  [optional]\n"
    "\n"
    "The 'pack' subcommand runs locally and does not require a relay connection.\n"
    "\n"
    "Exit codes: 0=ok  1=bad input  2=relay/network error  3=auth error  4=other  5=write "
    "conflict\n"
    "Errors are JSON on stderr: {\"error\": \"<category>\", \"message\": \"<detail>\"}";

struct TopLevelCommand {
    std::string_view name;
    std::string_view about;
};

// Every top-level command, in the order of help and dispatch. Only those
// with a binding in groups.cpp become part of the command line.
constexpr TopLevelCommand kCommands[] = {
    {"integrations",
     "Read authorized integrations through the running Korvel desktop agent session"},
    {"context-link",
     "Build an in-app context item link from verified record IDs (local; no relay auth)"},
    {"agents", "Draft owner-reviewed agent creation and updates"},
    {"messages", "Send, read, search, and manage messages"},
    {"channels", "Create, configure, and manage channels"},
    {"canvas", "Get and set channel canvas documents"},
    {"reactions", "Add, remove, and list emoji reactions"},
    {"emoji", "Manage your custom emoji set (workspace palette is the union of all members' sets)"},
    {"dms", "List, open, and manage direct messages"},
    {"users", "Look up users and manage profiles and presence"},
    {"workflows", "Create, trigger, and manage workflows"},
    {"feed", "Read the activity feed"},
    {"social", "Publish notes and manage the social graph (NIP-01/02)"},
    {"notes", "Publish and edit long-form NIP-23 notes \u2014 team knowledge base"},
    {"repos", "Announce and discover git repositories (NIP-34)"},
    {"projects", "Create and manage multi-repo projects (NIP-MP)"},
    {"patches", "Send, get, list, and set status on git patches (NIP-34)"},
    {"issues", "Create, get, list, and set status on git issues (NIP-34)"},
    {"pr", "Open, update, list, and set status on git pull requests (NIP-34)"},
    {"media", "Upload and download relay Blossom media"},
    {"upload", "Upload files to the relay's Blossom store"},
    {"mem", "Agent engram management \u2014 persistent memory per NIP-AE"},
    {"pack", "Persona pack operations (local, no relay connection needed)"},
    {"moderation", "Community moderation \u2014 reports queue, bans, timeouts, audit trail"},
};

const GroupBinding* find_binding(std::string_view name) {
    for (const auto& binding : group_bindings()) {
        if (binding.name == name) return &binding;
    }
    return nullptr;
}

void declare_top_level_options(CommandSpec& root) {
    CommandBuilder<Cli> top(root);
    top.option("--relay", &Cli::relay)
        .default_value("http://localhost:3000")
        .env("KORVEL_RELAY_URL")
        .help("Relay URL (http:// or https://). Overrides KORVEL_RELAY_URL env var");
    top.option("--private-key", &Cli::private_key)
        .env("KORVEL_PRIVATE_KEY")
        .help("Nostr private key (hex or nsec). This is the CLI's identity");
    top.option("--auth-tag", &Cli::auth_tag)
        .env("KORVEL_AUTH_TAG")
        .help("NIP-OA auth tag JSON (owner attestation). Injected into every signed event");
    top.option("--format", &Cli::format,
               std::vector<Choice<OutputFormat>>{
                   {"json", OutputFormat::Json, "Full normalized JSON (default)"},
                   {"compact", OutputFormat::Compact, "Reduced fields for agent scanning"},
               })
        .default_value("json")
        .help("Output format: 'json' (default, full fields) or 'compact' (reduced fields)");
}

}  // namespace

CliParse parse_cli(const std::vector<std::string>& args, const EnvLookup& env) {
    CliParse result;
    Cli& cli = result.cli;
    cli.tree = std::make_unique<CommandSpec>();
    CommandSpec& root = *cli.tree;
    root.name = "korvel";
    root.about = std::string(kAbout);
    root.long_about = std::string(kLongAbout);
    declare_top_level_options(root);
    root.finish = [&cli, &root](const std::vector<std::vector<std::string>>& values) {
        for (std::size_t i = 0; i < root.options.size(); ++i)
            root.options[i].store(&cli, values[i]);
    };

    for (const auto& command : kCommands) {
        const GroupBinding* binding = find_binding(command.name);
        if (binding == nullptr) continue;
        CommandSpec& node =
            root.add_subcommand(std::string(command.name), std::string(command.about));
        node.expand = [&cli, binding, about = command.about](CommandSpec& self) {
            cli.command = std::string(binding->name);
            cli.needs_client = binding->needs_client;
            cli.group = binding->make();
            cli.group->declare(self);
            // The frame's about text wins over anything the group set.
            self.about = std::string(about);
            self.long_about.clear();
        };
    }

    ParseOutcome outcome = parse_command_line(root, args, env);
    result.kind = outcome.kind;
    result.text = std::move(outcome.text);
    return result;
}

}  // namespace korvel::cli
