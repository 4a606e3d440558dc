/*
 * Builds the command table of the social group, tying each verb to an options struct and to the
 * run function that receives it. Registration only describes the commands: every option is bound
 * through a member pointer, and the checks on the values happen later in the run functions. Limits
 * and kinds quoted in the help are plain text, so they have to be kept in step with the code that
 * enforces them.
 */
#include "cli/commands/social/social.h"

namespace korvel::cli::social {

namespace {

// Shared by set-list and list. The same six kinds are accepted by validate_social_list_kind and
// repeated in its error message.
constexpr const char* kListKindHelp = "Supported kind: 10000, 10001, 10002, 10003, 30000, or 30003";

}  // namespace

void register_social(Group& group) {
    auto& publish = group.subcommand<PublishOptions>(
        "publish", "Publish a text note (NIP-01 kind:1)", &run_publish);
    publish.option("--content", &PublishOptions::content).help("Text content of the note");
    publish.option("--reply-to", &PublishOptions::reply_to)
        .help("64-char hex event ID to reply to");

    auto& set_contacts = group.subcommand<SetContactsOptions>(
        "set-contacts", "Set your contact list (NIP-02 kind:3)", &run_set_contacts);
    // The raw string literal lets the JSON example keep its quotes unescaped.
    set_contacts.option("--contacts", &SetContactsOptions::contacts)
        .help(R"(JSON array of contacts: [{"pubkey":"hex","relay_url":"...","petname":"..."}])");

    auto& event = group.subcommand<EventOptions>("event", "Get a single event by ID", &run_event);
    event.option("--event", &EventOptions::event).help("64-char hex event ID");

    auto& notes =
        group.subcommand<NotesOptions>("notes", "Get recent notes published by a user", &run_notes);
    notes.option("--pubkey", &NotesOptions::pubkey).help("64-char hex pubkey of the author");
    // These two numbers are applied in run_notes, where a larger request is lowered to the maximum
    // without an error.
    notes.option("--limit", &NotesOptions::limit)
        .help("Maximum number of notes to return (default 50, max 100)");
    notes.option("--before", &NotesOptions::before)
        .help("Unix timestamp cursor \u2014 return notes created before this time");
    notes.option("--before-id", &NotesOptions::before_id)
        .help(
            "Event ID cursor \u2014 return notes created before this event (composite "
            "pagination with --before)");

    auto& contacts =
        group.subcommand<ContactsOptions>("contacts", "Get a user's contact list", &run_contacts);
    contacts.option("--pubkey", &ContactsOptions::pubkey).help("64-char hex pubkey");

    auto& set_list = group.subcommand<SetListOptions>(
        "set-list", "Publish a NIP-51/NIP-65 social list or set", &run_set_list);
    // Stored in 16 bits here but in 32 bits for the list verb; the supported kinds, at most 30003,
    // fit both.
    set_list.option("--kind", &SetListOptions::kind).help(kListKindHelp);
    set_list.option("--tags", &SetListOptions::tags)
        .help(R"(JSON array of Nostr tags, e.g. [["p","<hex>"],["d","friends"]])");
    set_list.option("--content", &SetListOptions::content).default_value("").help("Event content");

    auto& list = group.subcommand<ListOptions>(
        "list", "Get NIP-51/NIP-65 social lists or sets by author and kind", &run_list);
    list.option("--pubkey", &ListOptions::pubkey).help("64-char hex pubkey of the author");
    list.option("--kind", &ListOptions::kind).help(kListKindHelp);
    // run_list refuses this option for kinds other than 30000 and 30003.
    list.option("--d-tag", &ListOptions::d_tag)
        .help("Optional d-tag for parameterized replaceable sets");
}

}  // namespace korvel::cli::social
