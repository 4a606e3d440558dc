/*
 * Declares the emoji subcommands and ties each option to the field of the options struct that its
 * run function receives.
 */
#include "cli/commands/emoji/emoji.h"

namespace korvel::cli::emoji {

namespace {

// Shared by set and rm, which both normalise the shortcode before they use it.
constexpr const char* kShortcodeHelp = "Emoji shortcode, without surrounding colons";

}  // namespace

void register_emoji(Group& group) {
    group.subcommand<ListOptions>(
        "list", "List the workspace custom emoji palette (union of every member's set)", &run_list);

    auto& set = group.subcommand<SetOptions>("set", "Add or update a custom emoji in your own set",
                                             &run_set);
    set.option("--shortcode", &SetOptions::shortcode).help(kShortcodeHelp);
    set.option("--url", &SetOptions::url).help("Image URL for the emoji");

    auto& rm =
        group.subcommand<RmOptions>("rm", "Remove a custom emoji from your own set", &run_rm);
    rm.option("--shortcode", &RmOptions::shortcode).help(kShortcodeHelp);

    auto& exp = group.subcommand<ExportOptions>(
        "export", "Export custom emojis to stdout or a file", &run_export);
    exp.option("--file", &ExportOptions::file)
        .help("Write JSON to this file path instead of stdout");
    // The default is given as a word, so it has to be one of the names in this table; it agrees
    // with the initialiser of ExportOptions::scope.
    exp.option("--scope", &ExportOptions::scope,
               {{"own", EmojiScope::Own}, {"workspace", EmojiScope::Workspace}})
        .default_value("own")
        .help("Export your own set (default) or the full workspace palette");

    auto& imp = group.subcommand<ImportOptions>(
        "import", "Import custom emojis from stdin or a file into your own set", &run_import);
    imp.option("--file", &ImportOptions::file)
        .help("Read JSON from this file path instead of stdin");
    imp.flag("--replace", &ImportOptions::replace)
        .help("Replace your entire set instead of merging");
    // Combines with --replace: the set shown is then the imported one alone, and without --replace
    // it is the merge with the caller's current set.
    imp.flag("--dry-run", &ImportOptions::dry_run)
        .help("Print what would be published without writing");
}

}  // namespace korvel::cli::emoji
