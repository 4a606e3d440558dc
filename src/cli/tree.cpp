/*
 * Builds the command tree for one run and parses the arguments against it, filling a Cli record.
 * The root node, owned by that record, gets the top-level options and one child for each group
 * that declares verbs. A group's verbs are declared by its expand callback, and option values
 * reach the record through the root's finish callback, so the tree must be complete before
 * parse_command_line runs.
 */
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
    "Exit codes: 0=ok  1=bad input  2=relay/network error  3=auth error  4=other  5=write conflict\n"
    "Errors are JSON on stderr: {\"error\": \"<category>\", \"message\": \"<detail>\"}";

void declare_top_level_options(CommandSpec& root) {
    // Each option is tied to a Cli member by pointer; no record is written here, only later when
    // finish calls store with one.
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
    // The callbacks hold references to the local `result`, so they are good only during this call:
    // once the record is moved to a caller, `cli` no longer names it.
    root.finish = [&cli, &root](const std::vector<std::vector<std::string>>& values) {
        // Values pair with options by position, so `values` needs one entry per root option, in
        // declaration order.
        for (std::size_t i = 0; i < root.options.size(); ++i)
            root.options[i].store(&cli, values[i]);
    };

    for (const GroupRow& row : group_table()) {
        if (row.declare == nullptr) continue;
        CommandSpec& node = root.add_subcommand(std::string(row.name), std::string(row.about));
        node.expand = [&cli, &row](CommandSpec& self) {
            // The record owns the Group, so the declarations outlive this callback.
            cli.group = std::make_unique<Group>(self, cli.verb);
            row.declare(*cli.group);
            // The table's about text wins over anything the group set.
            self.about = std::string(row.about);
            self.long_about.clear();
        };
    }

    ParseOutcome outcome = parse_command_line(root, args, env);
    result.kind = outcome.kind;
    result.text = std::move(outcome.text);
    result.raw_arguments = std::move(outcome.raw_arguments);
    return result;
}

}  // namespace korvel::cli
