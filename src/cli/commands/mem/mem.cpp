// The `mem` command line: six subcommands, long options only, every check
// of their values left to the handlers.
#include "cli/commands/mem/mem.h"

namespace korvel::cli::mem {

namespace {

constexpr const char* kOwnerHelp = "Owner pubkey (hex). Overrides KORVEL_AUTH_TAG";
constexpr const char* kAgentHelp = "Agent pubkey (hex) to read as this key's owner";

// `get` and `hash` take the same arguments.
template <class Options>
void declare_slug_reader(CommandBuilder<Options>& command) {
    // The member pointers are resolved per instantiation, so an Options type without `slug`,
    // `owner` or `agent` fails to compile.
    command.positional("SLUG", &Options::slug);
    command.option("--owner", &Options::owner);
    command.option("--agent", &Options::agent).help(kAgentHelp);
}

}  // namespace

// Each subcommand call ties a name to an options struct and its handler; the builder it returns
// then maps arguments to fields of that same struct.
void register_mem(Group& group) {
    auto& ls = group.subcommand<LsOptions>("ls", "List non-tombstoned memory entries", &run_ls);
    ls.option("--owner", &LsOptions::owner).help(kOwnerHelp);
    ls.option("--agent", &LsOptions::agent).help(kAgentHelp);
    ls.flag("--json", &LsOptions::json).help("Emit JSON instead of tab-delimited lines");

    declare_slug_reader(group.subcommand<GetOptions>(
        "get", "Print the value of a slug to stdout (no trailing newline)", &run_get));
    declare_slug_reader(group.subcommand<HashOptions>(
        "hash", "Print sha256(value) in hex (use as `--base-hash` for `mem patch`)", &run_hash));

    auto& set = group.subcommand<SetOptions>(
        "set", "Set a slug's value. Pass `-` to read the value from stdin", &run_set);
    // Positionals fill in declaration order: `set notes -` gives slug "notes" and value "-", so
    // swapping these two lines would swap their meaning.
    set.positional("SLUG", &SetOptions::slug);
    set.positional("VALUE", &SetOptions::value);
    set.option("--owner", &SetOptions::owner);
    set.flag("--allow-empty", &SetOptions::allow_empty)
        .help(
            "Allow committing an empty value. Without this, a zero-byte stdin read is rejected "
            "to prevent silent data loss from upstream pipeline failures");

    auto& patch = group.subcommand<PatchOptions>(
        "patch", "Apply a unified diff to a slug's current value (safer than set)", &run_patch);
    patch.long_about(
        "Apply a unified diff to a slug's current value (safer than set).\n\n"
        "Reads the diff from stdin or `--patch-file`. Refuses to apply if the slug has changed "
        "since `--base-hash` was captured, and refuses hunks whose context doesn't match the "
        "current value verbatim.");
    patch.positional("SLUG", &PatchOptions::slug);
    // The source also picks the size limit in read_patch: 1,048,576 bytes for a file, 65,536 for
    // standard input.
    patch.option("--patch-file", &PatchOptions::patch_file)
        .help("Read the patch from a file instead of stdin");
    // Optional to the parser, yet run_patch demands exactly one of --base-hash and --no-base-hash:
    // both together or neither is a user error. The digest is lowercased before the comparison, so
    // uppercase hex matches too.
    patch.option("--base-hash", &PatchOptions::base_hash)
        .help(
            "sha256 hex digest (lowercase) of the value the patch was generated against. "
            "Hashes the exact UTF-8 bytes returned by `korvel mem get`, not normalized lines. "
            "Run `korvel mem hash <slug>` to capture this before editing");
    patch.flag("--no-base-hash", &PatchOptions::no_base_hash)
        .help(
            "Skip the base-hash check. Unsafe if concurrent edits are possible — the patch "
            "will be applied against whatever the current value is, even if another agent "
            "rewrote it after the patch was generated");
    // A dry run still fetches the current value and runs every check on the patch, so it can fail
    // as a real run does; only the publish is skipped.
    patch.flag("--dry-run", &PatchOptions::dry_run)
        .help("Echo the input patch + resulting sha256 and exit without writing");
    // Covers the patched result only: an empty patch on standard input is refused even with this
    // flag.
    patch.flag("--allow-empty", &PatchOptions::allow_empty)
        .help("Allow committing an empty result");
    // There is no --agent here because run_patch reads and writes under the client's own key; the
    // owner only says whom the memory is addressed to.
    patch.option("--owner", &PatchOptions::owner);

    auto& rm = group.subcommand<RmOptions>(
        "rm", "Publish a tombstone for a slug (cannot be used on `core`)", &run_rm);
    // Registration takes `core` like any other slug, so refusing it is up to run_rm.
    rm.positional("SLUG", &RmOptions::slug);
    rm.option("--owner", &RmOptions::owner);
}

}  // namespace korvel::cli::mem
