/*
 * Declares the channel subcommands, ties each to the function that runs it, and provides a helper
 * that splits comma-separated text. For each subcommand, register_channels hands the group an
 * options struct and a run function together, then binds options to the struct's fields. Because
 * the two travel in one call, no separate switch over subcommands is needed here. Rules between
 * options, such as required_unless and conflicts_with, are declared alongside and refer to the
 * other option by its text. Registration only passes the run functions on; it calls none of them.
 */
#include "cli/commands/channels/channels.h"

#include "cli/commands/channels/ops.h"
#include "sdk/checks_unicode.h"

namespace korvel::cli::channels {

namespace {

// The only words declared for --type, each with the value it stands for; offering another channel
// type on the command line starts with a pair here.
std::vector<Choice<ChannelType>> type_choices() {
    return {{"stream", ChannelType::Stream}, {"forum", ChannelType::Forum}};
}

// Feeds --visibility of both list and create, so the filter and the creation option accept the
// same words.
std::vector<Choice<ChannelVisibility>> visibility_choices() {
    return {{"open", ChannelVisibility::Open}, {"private", ChannelVisibility::Private}};
}

// Takes the subcommand by reference because it adds to it in place. Sub is deduced from the
// argument and must have a `channel` member.
template <class Sub>
void channel_option(Subcommand<Sub>& sub) {
    sub.option("--channel", &Sub::channel).help("Channel UUID");
}

// Registers a subcommand that needs nothing but a channel. The type of `run` depends on Sub, so
// the options struct named at the call and the function passed with it have to agree; pairing
// JoinOptions with a function for another struct does not compile.
template <class Sub>
void channel_only(Group& group, const char* name, const char* about, RelayVerb<Sub> run) {
    channel_option(group.subcommand<Sub>(name, about, run));
}

}  // namespace

void register_channels(Group& group) {
    // The reference matters: the calls below extend the subcommand the group returned, and a copy
    // would leave that one without its options.
    auto& list = group.subcommand<ListOptions>(
        "list", "List channels visible to the current identity", &run_list);
    list.option("--visibility", &ListOptions::visibility, visibility_choices())
        .help("Filter by visibility");
    list.flag("--member", &ListOptions::member)
        .help("Only show channels where the current identity is a member");
    // Declares no default, unlike --limit of search; the 500 in the help text is not set here, so
    // code that changes the real default must change this text too.
    list.option("--limit", &ListOptions::limit)
        .help("Maximum number of channels to return [default: 500]");
    list.examples({"korvel channels list", "korvel channels list --visibility open"});

    channel_only<GetOptions>(group, "get", "Get details for a single channel", &run_get);

    auto& search = group.subcommand<SearchOptions>(
        "search", "Search channels by human-readable name", &run_search);
    search.option("--query", &SearchOptions::query)
        .help("Search query (case-insensitive substring of channel name)");
    search.flag("--exact", &SearchOptions::exact)
        .help("Require an exact case-insensitive match instead of substring");
    search.flag("--include-archived", &SearchOptions::include_archived)
        .help("Include archived channels in results");
    // By its help text this bounds the metadata events fetched, not the matches shown, so raising
    // it widens the search itself. The --limit of list is described as bounding the channels
    // returned.
    search.option("--limit", &SearchOptions::limit)
        .default_value("1000")
        .help("Maximum number of channel-metadata events to fetch from the relay");
    search.examples({"korvel channels search --query composer",
                     "korvel channels search --query korvel-chat-composer --exact",
                     "korvel channels search --query design --include-archived"});

    auto& create = group.subcommand<CreateOptions>("create", "Create a new channel", &run_create);
    create.option("--name", &CreateOptions::name).help("Channel name");
    // A template can stand in for type and visibility, hence the same required_unless rule on
    // both. `--name x --template T` satisfies them, while `--name x --type forum` alone still
    // lacks --visibility. --name carries no such exemption.
    create.option("--type", &CreateOptions::channel_type, type_choices())
        .value_name("CHANNEL_TYPE")
        .required_unless("--template")
        .help("Channel type. Required unless --template supplies one");
    create.option("--visibility", &CreateOptions::visibility, visibility_choices())
        .required_unless("--template")
        .help("Channel visibility. Required unless --template supplies one");
    create.option("--description", &CreateOptions::description).help("Channel description");
    // The unit is seconds: the 3600 in the standup example below is 60 x 60, the "1h idle" its
    // remark speaks of.
    create.option("--ttl", &CreateOptions::ttl)
        .value_name("SECONDS")
        .help(
            "Make the channel ephemeral: lifetime in seconds. The relay archives it once this many seconds pass without a new message");
    // Plain and template creation share this one subcommand and run_create; nothing registered
    // here separates the two paths.
    create.option("--template", &CreateOptions::template_name)
        .help(
            "Apply a desktop-local channel template by name (case-insensitive): supplies default type/visibility/description/canvas, and resolves its agent roster against the relay to add as members");
    create.option("--templates-file", &CreateOptions::templates_file)
        .value_name("PATH")
        .help(
            "Override the channel-templates.json path (default: the desktop app's prod app-data dir). Mainly for the dev store or testing");
    create.examples({
        "korvel channels create --name general --type stream --visibility open",
        "korvel channels create --name design --type forum --visibility open --description \"Design discussions\"",
        "korvel channels create --name standup --type stream --visibility open --ttl 3600  # ephemeral, archived after 1h idle",
        "korvel channels create --name project-x --template \"Korvel Team\"  # type/visibility/canvas/roster from the template; explicit flags override",
    });

    auto& update = group.subcommand<UpdateOptions>(
        "update", "Update channel name, description, or ephemeral TTL", &run_update);
    channel_option(update);
    update.option("--name", &UpdateOptions::name).help("New channel name");
    update.option("--description", &UpdateOptions::description).help("New channel description");
    // Declared as conflicting with --no-ttl because the two ask for opposite things: one carries a
    // new lifetime, the other asks for its removal. Giving neither is a valid update that changes,
    // say, only the name.
    update.option("--ttl", &UpdateOptions::ttl)
        .value_name("SECONDS")
        .conflicts_with("--no-ttl")
        .help(
            "Make the channel ephemeral (or change its lifetime): seconds until the relay archives it after the last message. Conflicts with --no-ttl");
    // A flag of its own, so that clearing needs no special number: a value given to --ttl is
    // always a lifetime.
    update.flag("--no-ttl", &UpdateOptions::no_ttl)
        .help("Clear an existing TTL, making the channel permanent");

    auto& topic = group.subcommand<TopicOptions>("topic", "Set the channel topic", &run_topic);
    channel_option(topic);
    topic.option("--topic", &TopicOptions::topic).help("New topic text");

    auto& purpose =
        group.subcommand<PurposeOptions>("purpose", "Set the channel purpose", &run_purpose);
    channel_option(purpose);
    purpose.option("--purpose", &PurposeOptions::purpose).help("New purpose text");

    // These six differ only in struct, words and run function. One that gains a second option must
    // move to the longer form used for topic, which keeps the subcommand reference.
    channel_only<JoinOptions>(group, "join", "Join a channel", &run_join);
    channel_only<LeaveOptions>(group, "leave", "Leave a channel", &run_leave);
    channel_only<ArchiveOptions>(group, "archive", "Archive a channel", &run_archive);
    channel_only<UnarchiveOptions>(group, "unarchive", "Unarchive a channel", &run_unarchive);
    channel_only<DeleteOptions>(group, "delete", "Delete a channel permanently", &run_delete);
    channel_only<MembersOptions>(group, "members", "List members of a channel", &run_members);

    auto& add = group.subcommand<AddMemberOptions>("add-member", "Add a member to a channel",
                                                   &run_add_member);
    channel_option(add);
    add.option("--pubkey", &AddMemberOptions::pubkey).help("Member pubkey (64-char hex)");
    // Bound without a choice list, in contrast to --type and --visibility, so the role names
    // appear here only as help text.
    add.option("--role", &AddMemberOptions::role)
        .help("Member role (owner, admin, member, guest, bot)");

    auto& remove = group.subcommand<RemoveMemberOptions>(
        "remove-member", "Remove a member from a channel", &run_remove_member);
    channel_option(remove);
    remove.option("--pubkey", &RemoveMemberOptions::pubkey).help("Member pubkey (64-char hex)");

    auto& policy = group.subcommand<SetAddPolicyOptions>(
        "set-add-policy", "Set your channel addition policy", &run_set_add_policy);
    // Has no --channel, since the policy concerns the current identity and not one channel.
    policy.option("--policy", &SetAddPolicyOptions::policy)
        .help("Policy: anyone | owner_only | nobody");
}

// Trimming comes before the empty test, so a piece of only white space is dropped too. For "alice,
// ,bob" the commas are at 5 and 7: the pieces are "alice", " " and "bob", and the result is alice
// and bob.
std::vector<std::string> parse_comma_list(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Each turn handles one piece and moves past its comma. The last piece has no comma, runs to
    // the end of the text and leaves through the break, which is what ends the loop even for empty
    // text.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        const std::string_view piece = sdk::unicode::trim(text.substr(start, end - start));
        // Stores a copy, as `piece` is only a view into `text`.
        if (!piece.empty()) pieces.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

}  // namespace korvel::cli::channels
