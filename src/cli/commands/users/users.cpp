/*
 * Declares the verbs of the users group on the command-line parser. Each subcommand call ties a
 * verb to an options struct and the run function that receives it, and the option calls after it
 * bind each flag to a member of that struct. Rules between flags are declared here too, next to
 * the flags they concern.
 */
#include "cli/commands/users/users.h"

namespace korvel::cli::users {

void register_users(Group& group) {
    auto& get =
        group.subcommand<GetOptions>("get", "Look up user profiles by pubkey or name", &run_get);
    get.option("--pubkey", &GetOptions::pubkeys)
        .value_name("PUBKEYS")
        .help("User pubkey(s) to look up (64-char hex). Omit for your own profile");
    get.option("--name", &GetOptions::name)
        .help("Search by display name (case-insensitive substring match)");
    // An owner only narrows a name lookup, so it is refused without --name; with it, the match is
    // on the exact name and no longer on a substring.
    get.option("--owner", &GetOptions::owner)
        .needs("--name")
        .help("Scope an exact-name agent lookup to its owner (`me`, hex, or npub)");

    auto& profile = group.subcommand<SetProfileOptions>(
        "set-profile", "Update the current identity's profile", &run_set_profile);
    profile.option("--name", &SetProfileOptions::name).help("Display name");
    profile.option("--avatar", &SetProfileOptions::avatar).help("Avatar URL");
    profile.option("--about", &SetProfileOptions::about).help("Bio / about text");
    profile.option("--nip05", &SetProfileOptions::nip05)
        .help("NIP-05 identifier (e.g. user@example.com)");

    auto& presence = group.subcommand<PresenceOptions>("presence", "Get presence status for users",
                                                       &run_presence);
    // Stored as one string, unlike the --pubkey list of get, so the commas are still in it when
    // run_presence receives it.
    presence.option("--pubkeys", &PresenceOptions::pubkeys)
        .help("Comma-separated pubkeys (64-char hex)");

    auto& set_presence = group.subcommand<SetPresenceOptions>(
        "set-presence", "Set your presence status (online/away/offline)", &run_set_presence);
    // Maps each accepted word to its enum value; a new PresenceStatus cannot be typed until it has
    // an entry here.
    set_presence
        .option("--status", &SetPresenceOptions::status,
                {{"online", PresenceStatus::Online},
                 {"away", PresenceStatus::Away},
                 {"offline", PresenceStatus::Offline}})
        .help("Presence status");

    auto& set_status = group.subcommand<SetStatusOptions>(
        "set-status",
        "Set your user status (NIP-38 kind:30315 \u2014 the \"status\" line on your profile)",
        &run_set_status);
    // Together with the conflicts on --clear, this demands exactly one of --text and --clear. An
    // --emoji alone is refused too, as the text is then missing.
    set_status.option("--text", &SetStatusOptions::text)
        .required_unless("--clear")
        .help("Status text (required unless --clear)");
    set_status.option("--emoji", &SetStatusOptions::emoji)
        .help("Optional emoji shown before the status text");
    set_status.flag("--clear", &SetStatusOptions::clear)
        .conflicts_with("--text")
        .conflicts_with("--emoji")
        .help("Remove your status entirely");
}

}  // namespace korvel::cli::users
