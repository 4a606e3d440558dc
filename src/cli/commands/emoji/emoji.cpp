#include "cli/commands/emoji/emoji.h"

namespace korvel::cli::emoji {

namespace {

constexpr const char* kShortcodeHelp = "Emoji shortcode, without surrounding colons";

}  // namespace

void register_emoji(Registrar<EmojiCmd>& group) {
    group.subcommand<ListOptions>(
        "list", "List the workspace custom emoji palette (union of every member's set)");

    auto& set = group.subcommand<SetOptions>("set", "Add or update a custom emoji in your own set");
    set.option("--shortcode", &SetOptions::shortcode).help(kShortcodeHelp);
    set.option("--url", &SetOptions::url).help("Image URL for the emoji");

    auto& rm = group.subcommand<RmOptions>("rm", "Remove a custom emoji from your own set");
    rm.option("--shortcode", &RmOptions::shortcode).help(kShortcodeHelp);

    auto& exp =
        group.subcommand<ExportOptions>("export", "Export custom emojis to stdout or a file");
    exp.option("--file", &ExportOptions::file)
        .help("Write JSON to this file path instead of stdout");
    exp.option("--scope", &ExportOptions::scope,
               {{"own", EmojiScope::Own}, {"workspace", EmojiScope::Workspace}})
        .default_value("own")
        .help("Export your own set (default) or the full workspace palette");

    auto& imp = group.subcommand<ImportOptions>(
        "import", "Import custom emojis from stdin or a file into your own set");
    imp.option("--file", &ImportOptions::file)
        .help("Read JSON from this file path instead of stdin");
    imp.flag("--replace", &ImportOptions::replace)
        .help("Replace your entire set instead of merging");
    imp.flag("--dry-run", &ImportOptions::dry_run)
        .help("Print what would be published without writing");
}

// Until the group table binds run functions directly, one dispatch hands the
// parsed subcommand to its run function.
std::expected<void, CliError> dispatch(const EmojiCmd& command, KorvelClient& client,
                                       OutputFormat format, Output& out) {
    const RunContext ctx{format, &out, &client};
    return std::visit(
        [&](const auto& options) -> std::expected<void, CliError> {
            using T = std::decay_t<decltype(options)>;
            if constexpr (std::is_same_v<T, ListOptions>) return run_list(options, client, ctx);
            if constexpr (std::is_same_v<T, SetOptions>) return run_set(options, client, ctx);
            if constexpr (std::is_same_v<T, RmOptions>) return run_rm(options, client, ctx);
            if constexpr (std::is_same_v<T, ExportOptions>) return run_export(options, client, ctx);
            if constexpr (std::is_same_v<T, ImportOptions>) return run_import(options, client, ctx);
        },
        command);
}

}  // namespace korvel::cli::emoji
