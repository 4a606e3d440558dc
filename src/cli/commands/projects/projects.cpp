/*
 * Declares the command-line surface of the `projects` group and does no project work itself.
 * register_projects ties each subcommand to an option struct and a run function, and binds options
 * to struct fields through member pointers, so a run function receives its input already sorted
 * into fields. Rules about which options must or must not appear together are declared here, while
 * checks on the content of a value, such as slug length, are left to code that runs later.
 * visibility_name turns the parsed enum back into the text the project records use.
 */
#include "cli/commands/projects/projects.h"

namespace korvel::cli::projects {

namespace {

// Shared by the subcommands that address an existing project. `create` has its own text because it
// also states the length limit.
constexpr char kSlugHelp[] = "Project slug";
constexpr char kOwnerHelp[] = "Owner pubkey (64-char hex). Defaults to the current identity";

// Builds the table that maps the typed word to the enum value. `create` and `update` both take it
// from here, so the accepted words stay the same in both. The words must also match what
// visibility_name returns.
std::vector<Choice<ProjectVisibility>> visibility_choices() {
    return {
        {"listed", ProjectVisibility::Listed, "Project appears in public listings (default)"},
        {"unlisted", ProjectVisibility::Unlisted, "Project is hidden from public listings"},
    };
}

// Each of the eight may stand alone; at least one must be given.
void require_one_of(std::vector<OptionRef>& options, const std::vector<std::string>& names) {
    // Makes each option required unless one of the other names is present. With eight names each
    // option gets seven exceptions: given only `--clear-name`, the other seven are excused by it
    // and it is present itself, while with nothing given no exception applies and parsing fails.
    for (std::size_t i = 0; i < options.size(); ++i) {
        for (std::size_t j = 0; j < names.size(); ++j) {
            // Pairs options and names by index, so names[i] must be the name of options[i]. An
            // option excused by its own name would add nothing, hence the skip.
            if (j != i) options[i].required_unless(names[j]);
        }
    }
}

}  // namespace

std::string visibility_name(ProjectVisibility visibility) {
    // Any value other than Listed yields "unlisted", so a new enumerator would need its own case
    // here.
    return visibility == ProjectVisibility::Listed ? "listed" : "unlisted";
}

void register_projects(Group& group) {
    // The returned reference is the subcommand being described; the calls below add its arguments
    // to that same object.
    auto& create = group.subcommand<CreateOptions>(
        "create", "Create a new multi-repo project (NIP-MP kind:30621)", &run_create);
    create.long_about(
        "Create a new multi-repo project (NIP-MP kind:30621)\n\n"
        "Requires at least one --repo. Fails with Conflict if the project already exists.");
    create.positional("SLUG", &CreateOptions::slug)
        .help("Project identifier (slug), up to 1024 bytes");
    // The target field is a vector, so several members can be collected. A bare id is expanded
    // later with the caller's own key, which is why a repository of another owner needs the full
    // form.
    create.option("--repo", &CreateOptions::repo)
        .required()
        .help(
            "Member repository coordinate: bare Korvel repo id (e.g. `korvel`) or full `30617:<owner-hex>:<repo-d>` for cross-owner or colon-bearing repo ids. At least one --repo is required");
    create.option("--name", &CreateOptions::name).help("Display name (\u2264256 bytes)");
    create.option("--description", &CreateOptions::description)
        .help("Description (\u22642048 bytes)");
    create.option("--channel", &CreateOptions::channel).help("Associated Korvel channel UUID");
    // Left out, the field stays empty and run_create passes no visibility to the builder, rather
    // than an explicit "listed".
    create.option("--visibility", &CreateOptions::visibility, visibility_choices())
        .help("Visibility: `listed` (default) or `unlisted`");

    auto& get = group.subcommand<GetOptions>("get", "Get a project by slug", &run_get);
    get.positional("SLUG", &GetOptions::slug).help(kSlugHelp);
    get.option("--owner", &GetOptions::owner).help(kOwnerHelp);

    auto& list = group.subcommand<ListOptions>("list", "List projects", &run_list);
    // The same default as in `get`: without --owner the list covers the caller's own projects, not
    // those of all owners.
    list.option("--owner", &ListOptions::owner).help(kOwnerHelp);
    list.option("--limit", &ListOptions::limit).help("Maximum number of results");

    auto& add = group.subcommand<AddRepoOptions>(
        "add-repo", "Add one or more member repositories to a project", &run_add_repo);
    add.positional("SLUG", &AddRepoOptions::slug).help(kSlugHelp);
    add.option("--repo", &AddRepoOptions::repo)
        .required()
        .help("Member repository coordinate (bare id or full `30617:<owner-hex>:<repo-d>`)");

    auto& remove = group.subcommand<RemoveRepoOptions>(
        "remove-repo", "Remove one or more member repositories from a project", &run_remove_repo);
    remove.positional("SLUG", &RemoveRepoOptions::slug).help(kSlugHelp);
    remove.option("--repo", &RemoveRepoOptions::repo)
        .required()
        .help(
            "Member repository coordinate to remove (bare id or full `30617:<owner-hex>:<repo-d>`)");

    auto& update = group.subcommand<UpdateOptions>(
        "update", "Update project metadata (at least one setter or clearer required)", &run_update);
    update.positional("SLUG", &UpdateOptions::slug).help(kSlugHelp);
    // Collects the handles of the setters and clearers so that one rule can be laid over all of
    // them. Each setter and its clearer name each other as conflicts, so setting and removing the
    // same field in one call is refused, while `--name X --clear-channel` is accepted. The slug is
    // left out because it selects the project and changes nothing.
    std::vector<OptionRef> mutation = {
        update.option("--name", &UpdateOptions::name)
            .conflicts_with("--clear-name")
            .help("Set the display name"),
        update.flag("--clear-name", &UpdateOptions::clear_name)
            .conflicts_with("--name")
            .help("Remove the display name"),
        update.option("--description", &UpdateOptions::description)
            .conflicts_with("--clear-description")
            .help("Set the description"),
        update.flag("--clear-description", &UpdateOptions::clear_description)
            .conflicts_with("--description")
            .help("Remove the description"),
        update.option("--channel", &UpdateOptions::channel)
            .conflicts_with("--clear-channel")
            .help("Set the associated Korvel channel UUID"),
        update.flag("--clear-channel", &UpdateOptions::clear_channel)
            .conflicts_with("--channel")
            .help("Remove the associated channel"),
        update.option("--visibility", &UpdateOptions::visibility, visibility_choices())
            .conflicts_with("--clear-visibility")
            .help("Set visibility: `listed` or `unlisted`"),
        update.flag("--clear-visibility", &UpdateOptions::clear_visibility)
            .conflicts_with("--visibility")
            .help("Remove the visibility tag (absence defaults to `listed`)"),
    };
    // These names must stay in the order of the entries in `mutation`, because require_one_of
    // matches them by position. A new setter or clearer has to be added to both lists.
    require_one_of(mutation,
                   {"--name", "--clear-name", "--description", "--clear-description", "--channel",
                    "--clear-channel", "--visibility", "--clear-visibility"});

    auto& remove_project = group.subcommand<DeleteOptions>(
        "delete", "Delete a project (head-based tombstone; verified after submit)", &run_delete);
    remove_project.positional("SLUG", &DeleteOptions::slug).help(kSlugHelp);
}

}  // namespace korvel::cli::projects
