/*
 * Declares the command line of the channel subcommands and carries a parsed command to the
 * function that does its work. register_channels binds each option to a field of one subcommand
 * struct, and a ChannelsCmd holds exactly one of these structs; dispatch picks the handler by the
 * type held. The reads and channel creation have handlers of their own, while the remaining
 * structs share run_write. A new subcommand therefore needs its struct in the variant, its
 * registration here and a handler that dispatch can reach. The comma splitter stands apart from
 * this path.
 */
#include "cli/commands/channels.h"

#include "cli/commands/channels_ops.h"
#include "client/client.h"
#include "sdk/checks_unicode.h"

namespace korvel::cli::channels {

namespace {

// Pairs the word typed after --type with the enum value to store, so `--type forum` stands for
// ChannelType::Forum. Only create uses it.
std::vector<Choice<ChannelType>> type_choices() {
    return {{"stream", ChannelType::Stream}, {"forum", ChannelType::Forum}};
}

// Shared by the filter of list and by create, so a word added here becomes available to both.
std::vector<Choice<ChannelVisibility>> visibility_choices() {
    return {{"open", ChannelVisibility::Open}, {"private", ChannelVisibility::Private}};
}

// Works for any struct with a `channel` member; one without it fails to compile at &Sub::channel.
// Subcommands with further options call this first and then add their own.
template <class Sub>
void channel_option(Subcommand<Sub>& sub) {
    sub.option("--channel", &Sub::channel).help("Channel UUID");
}

// For subcommands whose sole input is the channel. Sub appears in no parameter from which it could
// be deduced, so callers must name it, as in channel_only<Join>(...).
template <class Sub>
void channel_only(Registrar<ChannelsCmd>& group, const char* name, const char* about) {
    channel_option(group.subcommand<Sub>(name, about));
}

}  // namespace

void register_channels(Registrar<ChannelsCmd>& group) {
    // Bound by reference so that the options below are added to the object the group handed out; a
    // plain `auto` would configure a copy.
    auto& list = group.subcommand<List>("list", "List channels visible to the current identity");
    list.option("--visibility", &List::visibility, visibility_choices())
        .help("Filter by visibility");
    list.flag("--member", &List::member)
        .help("Only show channels where the current identity is a member");
    // No default_value is declared, so the 500 exists here only as help text and an absent --limit
    // is represented by the empty optional.
    list.option("--limit", &List::limit)
        .help("Maximum number of channels to return [default: 500]");
    list.examples({"korvel channels list", "korvel channels list --visibility open"});

    channel_only<Get>(group, "get", "Get details for a single channel");

    auto& search = group.subcommand<Search>("search", "Search channels by human-readable name");
    search.option("--query", &Search::query)
        .help("Search query (case-insensitive substring of channel name)");
    search.flag("--exact", &Search::exact)
        .help("Require an exact case-insensitive match instead of substring");
    search.flag("--include-archived", &Search::include_archived)
        .help("Include archived channels in results");
    // The text "1000" repeats the initializer of Search::limit; change both together, or a Search
    // built in code will differ from a parsed one.
    search.option("--limit", &Search::limit)
        .default_value("1000")
        .help("Maximum number of channel-metadata events to fetch from the relay");
    search.examples({"korvel channels search --query composer",
                     "korvel channels search --query korvel-chat-composer --exact",
                     "korvel channels search --query design --include-archived"});

    auto& create = group.subcommand<Create>("create", "Create a new channel");
    create.option("--name", &Create::name).help("Channel name");
    // Type and visibility are optionals in Create because a template may supply them. With
    // `--template X` either may be left out; without it the two required_unless rules demand both.
    // The rules name the other option by its text, so renaming --template means changing them as
    // well.
    create.option("--type", &Create::channel_type, type_choices())
        .value_name("CHANNEL_TYPE")
        .required_unless("--template")
        .help("Channel type. Required unless --template supplies one");
    create.option("--visibility", &Create::visibility, visibility_choices())
        .required_unless("--template")
        .help("Channel visibility. Required unless --template supplies one");
    create.option("--description", &Create::description).help("Channel description");
    create.option("--ttl", &Create::ttl)
        .value_name("SECONDS")
        .help(
            "Make the channel ephemeral: lifetime in seconds. The relay archives it once this many "
            "seconds pass without a new message");
    create.option("--template", &Create::template_name)
        .help(
            "Apply a desktop-local channel template by name (case-insensitive): supplies default "
            "type/visibility/description/canvas, and resolves its agent roster against the relay "
            "to "
            "add as members");
    create.option("--templates-file", &Create::templates_file)
        .value_name("PATH")
        .help(
            "Override the channel-templates.json path (default: the desktop app's prod app-data "
            "dir). "
            "Mainly for the dev store or testing");
    create.examples({
        "korvel channels create --name general --type stream --visibility open",
        "korvel channels create --name design --type forum --visibility open --description "
        "\"Design "
        "discussions\"",
        "korvel channels create --name standup --type stream --visibility open --ttl 3600  # "
        "ephemeral, "
        "archived after 1h idle",
        "korvel channels create --name project-x --template \"Korvel Team\"  # "
        "type/visibility/canvas/roster "
        "from the template; explicit flags override",
    });

    auto& update =
        group.subcommand<Update>("update", "Update channel name, description, or ephemeral TTL");
    channel_option(update);
    update.option("--name", &Update::name).help("New channel name");
    update.option("--description", &Update::description).help("New channel description");
    // Three cases must stay distinguishable: `--ttl 600` sets a lifetime, `--no-ttl` asks to clear
    // it, and with neither the optional is empty and the flag false, which means no TTL change was
    // requested. conflicts_with rules out the fourth case, both at once.
    update.option("--ttl", &Update::ttl)
        .value_name("SECONDS")
        .conflicts_with("--no-ttl")
        .help(
            "Make the channel ephemeral (or change its lifetime): seconds until the relay archives "
            "it "
            "after the last message. Conflicts with --no-ttl");
    update.flag("--no-ttl", &Update::no_ttl)
        .help("Clear an existing TTL, making the channel permanent");

    auto& topic = group.subcommand<Topic>("topic", "Set the channel topic");
    channel_option(topic);
    topic.option("--topic", &Topic::topic).help("New topic text");

    auto& purpose = group.subcommand<Purpose>("purpose", "Set the channel purpose");
    channel_option(purpose);
    purpose.option("--purpose", &Purpose::purpose).help("New purpose text");

    channel_only<Join>(group, "join", "Join a channel");
    channel_only<Leave>(group, "leave", "Leave a channel");
    channel_only<Archive>(group, "archive", "Archive a channel");
    channel_only<Unarchive>(group, "unarchive", "Unarchive a channel");
    channel_only<Delete>(group, "delete", "Delete a channel permanently");
    channel_only<Members>(group, "members", "List members of a channel");

    auto& add = group.subcommand<AddMember>("add-member", "Add a member to a channel");
    channel_option(add);
    add.option("--pubkey", &AddMember::pubkey).help("Member pubkey (64-char hex)");
    // No choice list is attached, so the role is bound as plain text; the optional keeps "not
    // given" apart from any text.
    add.option("--role", &AddMember::role).help("Member role (owner, admin, member, guest, bot)");

    auto& remove =
        group.subcommand<RemoveMember>("remove-member", "Remove a member from a channel");
    channel_option(remove);
    remove.option("--pubkey", &RemoveMember::pubkey).help("Member pubkey (64-char hex)");

    auto& policy =
        group.subcommand<SetAddPolicy>("set-add-policy", "Set your channel addition policy");
    policy.option("--policy", &SetAddPolicy::policy).help("Policy: anyone | owner_only | nobody");
}

// `if constexpr` is resolved separately for each alternative and the discarded branches are not
// instantiated, so each handler needs to accept only its own struct.
std::expected<void, CliError> dispatch(const ChannelsCmd& command, KorvelClient& client,
                                       OutputFormat format, Output& out) {
    return std::visit(
        [&](const auto& sub) -> std::expected<void, CliError> {
            using T = std::decay_t<decltype(sub)>;
            // decay_t is needed because decltype(sub) is a const reference: compared as `const
            // List&`, no branch would match and every command would fall through to run_write.
            if constexpr (std::is_same_v<T, List>) {
                return cmd_list_channels(sub, client, format, out);
            } else if constexpr (std::is_same_v<T, Get>) {
                return cmd_get_channel(sub, client, out);
            } else if constexpr (std::is_same_v<T, Search>) {
                return cmd_search_channels(sub, client, out);
            } else if constexpr (std::is_same_v<T, Members>) {
                return cmd_channel_members(sub, client, out);
            } else if constexpr (std::is_same_v<T, Create>) {
                // Presence decides, not content: a template name that is set but empty still takes
                // the template path.
                if (sub.template_name) return cmd_create_channel_from_template(sub, client, out);
                return cmd_create_channel(sub, client, out);
            } else {
                // Takes the eleven structs not named above. A new read subcommand needs its own
                // branch before this one, or it is compiled as a call to run_write.
                return run_write(sub, client, out);
            }
        },
        command);
}

// The pieces are copied into strings, so the result does not depend on `text` staying alive. For
// "a, b,,c," the turns yield "a", "b", an empty piece, "c" and a last empty piece, which leaves a,
// b and c; empty text gives an empty list.
std::vector<std::string> parse_comma_list(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // `start` never passes text.size(), because it is at most one past the last comma, so substr
    // cannot throw. Equality occurs after a trailing comma and for empty text; the loop then ends
    // through the break.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        const std::string_view piece = sdk::unicode::trim(text.substr(start, end - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

}  // namespace korvel::cli::channels
