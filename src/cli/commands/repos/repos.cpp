/*
 * Implements the repository commands and registers them with their options. Reads build a filter
 * and print the relay's answer, while creation builds a fresh announcement and publishes it.
 * Binding and protection changes fetch the caller's head, rebuild it with one change and submit
 * the result, in that order, because the successor's tags, content and time all derive from the
 * head. Each step returns an expected, and the first error ends the command.
 */
#include "cli/commands/repos/repos.h"
#include "cli/event_output.h"

#include <nlohmann/json.hpp>

#include "cli/commands/repos/announcement.h"
#include "cli/commands/repos/head.h"
#include "cli/commands/repos/protection.h"
#include "cli/identifiers.h"
#include "cli/links.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/client.h"
#include "core/protect.h"
#include "nostr/json.h"
#include "sdk/checks.h"
#include "sdk/kinds.h"

namespace korvel::cli::repos {

namespace {

// Shared by the five commands that name an existing repository; create has its own text, which
// spells out the allowed characters.
constexpr const char* kIdHelp = "Repository identifier (d-tag)";

// These words end up in the tag after "push:", so they have to be ones the rule grammar accepts.
const char* role_word(RepoPushRole role) {
    switch (role) {
        case RepoPushRole::Owner:
            return "owner";
        case RepoPushRole::Admin:
            return "admin";
        case RepoPushRole::Member:
            return "member";
    }
    // Reached only by a value outside the three enumerators; it falls back to the narrowest role.
    return "owner";
}

// Sends one filter and prints the relay's answer as it came.
// Fetches the head, rebuilds it with the change and submits the result.
std::expected<void, CliError> update_repo(const KorvelClient& client, const std::string& repo_id,
                                          const AnnouncementChange& change, Output& out) {
    auto head = current_repo(client, repo_id);
    if (!head) return std::unexpected(head.error());
    // The rebuild works on the head fetched just above, so tags the change doesn't concern survive
    // from that version.
    auto event = build_updated_repo_announcement(*head, change);
    if (!event) return std::unexpected(event.error());
    return submit_repo_update(client, *event, out);
}

}  // namespace

// No existing head is looked up, so unlike update_repo this carries over no tags or rules from an
// earlier announcement with the same id. The link is made from the signing key and the id and goes
// into the output under "link".
std::expected<void, CliError> run_create(const CreateOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    auto event =
        build_create_announcement(options.id, options.name, options.description, options.clone_urls,
                                  options.web, options.relays, options.channel);
    if (!event) return std::unexpected(event.error());
    return publish_with_key(client, *event, "link",
                            repo_link(client.keys().public_key_hex(), options.id), ctx.out);
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_repo_id(options.id); !valid) return std::unexpected(valid.error());
    // Without an owner the filter has no "authors" key, so announcements of this id by different
    // people can all match.
    nlohmann::json filter = {{"#d", nlohmann::json::array({options.id})},
                             {"kinds", nlohmann::json::array({sdk::kKindRepoAnnouncement})}};
    if (options.owner) {
        // The key is checked before it enters the filter, so a malformed one ends the command
        // without a query.
        if (auto valid = validate_hex64(*options.owner); !valid)
            return std::unexpected(valid.error());
        filter["authors"] = nlohmann::json::array({*options.owner});
    }
    return print_query_answer(client, filter, ctx.out);
}

// An omitted owner means the caller here, whereas in run_get it means anyone.
std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    std::string author;
    if (options.owner) {
        if (auto valid = validate_hex64(*options.owner); !valid)
            return std::unexpected(valid.error());
        author = *options.owner;
    } else {
        author = client.keys().public_key_hex();
    }
    nlohmann::json filter = {{"authors", nlohmann::json::array({author})},
                             {"kinds", nlohmann::json::array({sdk::kKindRepoAnnouncement})}};
    // Without the option the key is left out entirely, and the number of results is up to the
    // relay.
    if (options.limit) filter["limit"] = *options.limit;
    return print_query_answer(client, filter, ctx.out);
}

std::expected<void, CliError> run_bind(const BindOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    // The repository is looked up first: the channel is checked by the
    // rebuild.
    return update_repo(client, options.id, BindChannel{options.channel}, ctx.out);
}

// Changes nothing at the relay. A head with malformed rules is still listed, with the reason in
// validation_error, so this shows what makes an update of the same repository fail.
std::expected<void, CliError> run_protect_list(const ProtectListOptions& options,
                                               KorvelClient& client, const RunContext& ctx) {
    auto head = current_repo(client, options.id);
    if (!head) return std::unexpected(head.error());
    auto view = protection_rules_json(*head);
    if (!view) return std::unexpected(view.error());
    ctx.out.line(nostr::json_compact(*view));
    return {};
}

// Sets the whole rule and merges nothing: if the pattern has push:admin and no-delete, a call with
// just the member role leaves push:member alone. The tag is built first, so a bad pattern is
// reported before the relay is asked.
std::expected<void, CliError> run_protect_set(const ProtectSetOptions& options,
                                              KorvelClient& client, const RunContext& ctx) {
    // The values are matched to RuleSwitches by position, so their order must follow the order of
    // its fields. push starts empty because the role still has to be turned into its word.
    RuleSwitches switches{std::nullopt, options.no_force_push, options.no_delete,
                          options.require_patch};
    if (options.push) switches.push = role_word(*options.push);
    auto tag = build_protection_tag(options.ref_pattern, switches);
    if (!tag) return std::unexpected(tag.error());
    return update_repo(client, options.id, ReplaceRule{std::move(*tag)}, ctx.out);
}

// Spells out the steps of update_repo because it has to inspect the head between fetching and
// rebuilding it.
std::expected<void, CliError> run_protect_remove(const ProtectRemoveOptions& options,
                                                 KorvelClient& client, const RunContext& ctx) {
    // The rebuild makes the same check, but only after the head has been fetched; doing it here
    // spares the query.
    if (auto pattern = core::git_perms::RefPattern::parse(options.ref_pattern); !pattern) {
        return std::unexpected(CliError::user("invalid ref pattern: " + pattern.error().text()));
    }
    auto head = current_repo(client, options.id);
    if (!head) return std::unexpected(head.error());
    // Uses the same exact comparison as the rebuild, so a rule found here is one the rebuild will
    // drop. The two conditions have to stay in step.
    const bool has_rule = std::ranges::any_of(head->tags, [&](const nostr::Tag& tag) {
        return tag.size() >= 2 && tag[0] == core::git_perms::kProtectTagName &&
               tag[1] == options.ref_pattern;
    });
    // Without this stop, a removal that matches nothing would still publish a new version that
    // differs only in its time.
    if (!has_rule) {
        return std::unexpected(CliError::not_found("repository " + sdk::quoted(options.id) +
                                                   " has no protection rule for " +
                                                   sdk::quoted(options.ref_pattern)));
    }
    // Reuses the head that was just inspected instead of calling update_repo, which would fetch
    // again and might get a different version.
    auto event = build_updated_repo_announcement(*head, RemoveRule{options.ref_pattern});
    if (!event) return std::unexpected(event.error());
    return submit_repo_update(client, *event, ctx.out);
}

// Ties each command to its options struct and handler, and each option to the field it fills
// through a member pointer. A new option therefore needs both a field in the struct and a line
// here.
void register_repos(Group& group) {
    auto& create = group.subcommand<CreateOptions>("create", "Announce a git repository (NIP-34)",
                                                   &run_create);
    create.option("--id", &CreateOptions::id).help("Repository identifier: [a-zA-Z0-9._-]{1,64}");
    create.option("--name", &CreateOptions::name).help("Human-readable display name");
    create.option("--description", &CreateOptions::description).help("Repository description");
    // The field is a vector, so repeated uses of the option can be collected; --nostr-relay below
    // works the same way.
    create.option("--clone", &CreateOptions::clone_urls)
        .value_name("CLONE_URLS")
        .help("Clone URL(s) \u2014 can be specified multiple times");
    create.option("--web", &CreateOptions::web).help("Web browsing URL");
    create.option("--nostr-relay", &CreateOptions::relays)
        .value_name("RELAYS")
        .help("Preferred Nostr relay(s) for repo discovery \u2014 can be specified multiple times");
    // The help text spells out the tag name, so it has to be changed together with
    // kChannelTagName. The same goes for the long text of bind.
    create.option("--channel", &CreateOptions::channel)
        .help(
            "Channel UUID to bind the repo to. The `korvel-channel` tag is the git ACL: without it the relay 404s every clone/fetch/push until the author runs `korvel repos bind`");

    auto& get = group.subcommand<GetOptions>("get", "Get a repository announcement", &run_get);
    get.option("--id", &GetOptions::id).help(kIdHelp);
    get.option("--owner", &GetOptions::owner)
        .help("Owner pubkey (64-char hex). Omit to match any owner");

    auto& list = group.subcommand<ListOptions>("list", "List repository announcements", &run_list);
    list.option("--owner", &ListOptions::owner)
        .help("Owner pubkey (64-char hex). Omit for your repos");
    list.option("--limit", &ListOptions::limit).help("Maximum number of results");

    auto& bind = group.subcommand<BindOptions>(
        "bind", "Bind (or rebind) one of your repositories to a channel", &run_bind);
    bind.long_about(
        "Bind (or rebind) one of your repositories to a channel.\n"
        "\n"
        "The `korvel-channel` tag on the announcement is the git ACL: the relay authorizes clone/fetch/push by membership in the bound channel. A repo announced without it (e.g. by a vanilla NIP-34 client) returns 404 for everyone until its author binds it here.");
    bind.option("--id", &BindOptions::id).help(kIdHelp);
    bind.option("--channel", &BindOptions::channel)
        .help("Channel UUID to bind. Replaces any existing binding");

    // A nested group, so its commands are typed as repos protect list, set and remove.
    auto& protect = group.group(
        "protect", "Manage branch and tag protection rules on one of your repositories");
    auto& protect_list = protect.subcommand<ProtectListOptions>(
        "list", "List the repository's protection rules", &run_protect_list);
    protect_list.option("--id", &ProtectListOptions::id).help(kIdHelp);

    auto& protect_set = protect.subcommand<ProtectSetOptions>(
        "set", "Create or replace the rule for an exact ref pattern", &run_protect_set);
    protect_set.option("--id", &ProtectSetOptions::id).help(kIdHelp);
    protect_set.option("--ref", &ProtectSetOptions::ref_pattern)
        .value_name("REF_PATTERN")
        .help("Full ref pattern, such as refs/heads/main or refs/heads/*");
    // Each word listed here must match what role_word returns for the same enumerator, or the tag
    // would carry a different role from the one typed.
    protect_set
        .option("--push", &ProtectSetOptions::push,
                {{"owner", RepoPushRole::Owner, "Repository owner only"},
                 {"admin", RepoPushRole::Admin, "Repository owner or channel admin"},
                 {"member", RepoPushRole::Member, "Any channel member"}})
        .help("Minimum role allowed to push");
    // A flag that isn't given stays false and its word is left out of the new tag, which switches
    // that rule off if the old tag had it.
    protect_set.flag("--no-force-push", &ProtectSetOptions::no_force_push)
        .help("Reject non-fast-forward updates");
    protect_set.flag("--no-delete", &ProtectSetOptions::no_delete)
        .help("Reject deletion of matching refs");
    protect_set.flag("--require-patch", &ProtectSetOptions::require_patch)
        .help("Require the NIP-34 patch workflow instead of direct pushes");

    auto& protect_remove = protect.subcommand<ProtectRemoveOptions>(
        "remove", "Remove every protection rule for an exact ref pattern", &run_protect_remove);
    protect_remove.option("--id", &ProtectRemoveOptions::id).help(kIdHelp);
    protect_remove.option("--ref", &ProtectRemoveOptions::ref_pattern)
        .value_name("REF_PATTERN")
        .help("Full ref pattern to remove");
}

}  // namespace korvel::cli::repos
