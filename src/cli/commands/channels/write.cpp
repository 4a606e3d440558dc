
/*
 * Carries out the channel subcommands that change something. A run_ function checks its options,
 * has an sdk builder make one event and passes that to publish_built, so a bad option is reported
 * before anything is sent. The verbs that need just a channel share publish_for_channel.
 * run_create differs: it makes the channel's id itself and publishes with publish_with_key so the
 * id can be reported, or hands over to create_from_template. The functions share no mutable state;
 * run_set_add_policy also consults an environment variable.
 */
#include "cli/commands/channels/ops.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/client.h"
#include "nostr/json.h"
#include "nostr/random.h"
#include "nostr/utf8.h"
#include "sdk/channel_name.h"
#include "sdk/kinds.h"

namespace korvel::cli::channels {

namespace {

// The largest std::int32_t value. The cast in validate_ttl_seconds relies on this limit to keep
// the value unchanged.
constexpr std::uint64_t kMaxTtlSeconds = 2147483647;
// Names the variable holding a comma-separated list of policies. It is used for the lookup and
// again in the refusal message.
constexpr std::string_view kAllowedPoliciesVariable = "KORVEL_ACP_ALLOWED_CHANNEL_ADD_POLICIES";

// The write of a verb that names only the channel: the channel parsed, the
// event built from it, published and its answer printed.
std::expected<void, CliError> publish_for_channel(const std::string& channel_text,
                                                  sdk::BuildResult (*build)(const sdk::Uuid&),
                                                  std::string_view builder,
                                                  const KorvelClient& client,
                                                  const RunContext& ctx) {
    // The builder takes a parsed Uuid, so malformed channel text returns here without an event
    // being built. The builder argument is just a name passed along; keep it in step with the
    // function pointer beside it.
    auto channel = parse_uuid(channel_text);
    if (!channel) return std::unexpected(channel.error());
    return publish_built(client, build(*channel), builder, ctx.out);
}

}  // namespace

// Both ends are checked before narrowing: 0 is refused, 1 and 2147483647 pass, and 2147483648 is
// too large. run_create and run_update both depend on it.
std::expected<std::int32_t, CliError> validate_ttl_seconds(std::uint64_t seconds) {
    if (seconds == 0) {
        return std::unexpected(CliError::user(
            "--ttl must be a positive number of seconds (got: " + std::to_string(seconds) + ")"));
    }
    if (seconds > kMaxTtlSeconds) {
        return std::unexpected(CliError::user("--ttl is too large (max " +
                                              std::to_string(kMaxTtlSeconds) + " seconds)"));
    }
    return static_cast<std::int32_t>(seconds);
}

std::expected<void, CliError> run_create(const CreateOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    // Must come before the check below, since a template request may leave out type and
    // visibility. The options go on as they are, with the ttl not yet checked at this point.
    if (options.template_name) return create_from_template(options, client, ctx);
    if (!options.channel_type || !options.visibility) {
        // The parser requires both without --template; this only guards a
        // value built some other way.
        return std::unexpected(
            CliError::user("--type and --visibility are required unless --template is given"));
    }
    // Stays empty when no ttl was asked for, and the builder is then called without one.
    std::optional<std::int32_t> ttl;
    if (options.ttl) {
        auto seconds = validate_ttl_seconds(*options.ttl);
        if (!seconds) return std::unexpected(seconds.error());
        ttl = *seconds;
    }
    // The id is made on this side because it is needed twice: parsed, inside the event, and as
    // text in the published answer.
    const std::string channel_id = nostr::uuid_v4();
    const auto uuid = sdk::Uuid::parse(channel_id);
    if (!uuid) return std::unexpected(CliError::other("invalid channel id: " + uuid.error()));
    // A view into the options, which outlive the builder call. An empty description still counts
    // as given, unlike an absent one.
    std::optional<std::string_view> about;
    if (options.description) about = *options.description;

    auto event = built(sdk::build_create_channel(*uuid, options.name, *options.visibility,
                                                 *options.channel_type, about, ttl),
                       "build_create_channel");
    if (!event) return std::unexpected(event.error());
    // Passes the id along under "channel_id", which the plain publish_built call of the other
    // verbs has no argument for.
    return publish_with_key(client, *event, "channel_id", channel_id, ctx.out);
}

std::expected<void, CliError> run_update(const UpdateOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    // An update needs three states where creation needs two: leave the ttl alone, set it, or clear
    // it. An optional number could not tell "unchanged" from "cleared". If both options are set,
    // the number wins over no_ttl.
    sdk::TtlChange ttl = sdk::TtlChange::unchanged();
    if (options.ttl) {
        auto seconds = validate_ttl_seconds(*options.ttl);
        if (!seconds) return std::unexpected(seconds.error());
        ttl = sdk::TtlChange::set(*seconds);
    } else if (options.no_ttl) {
        ttl = sdk::TtlChange::cleared();
    }
    // Comes after the ttl is settled so that --no-ttl alone counts as a change. An empty name or
    // description counts too, because presence is tested and not content.
    if (!options.name && !options.description && ttl.mode == sdk::TtlChange::Mode::Unchanged) {
        return std::unexpected(
            CliError::user("at least one field required (--name, --description, --ttl, --no-ttl)"));
    }
    // Parsed after the check for fields, so a call with no fields and a bad channel reports the
    // missing fields.
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    // Left empty for options that were not given, so the builder can tell an absent field from an
    // empty one.
    std::optional<std::string_view> name;
    std::optional<std::string_view> about;
    if (options.name) name = *options.name;
    if (options.description) about = *options.description;
    return publish_built(client,
                         sdk::build_update_channel(*channel, name, about, std::nullopt, ttl),
                         "build_update_channel", ctx.out);
}

// Only the channel is checked here; the topic text goes to the builder as given, and an error from
// the builder comes back through publish_built. run_purpose works the same way.
std::expected<void, CliError> run_topic(const TopicOptions& options, KorvelClient& client,
                                        const RunContext& ctx) {
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    return publish_built(client, sdk::build_set_topic(*channel, options.topic), "build_set_topic",
                         ctx.out);
}

std::expected<void, CliError> run_purpose(const PurposeOptions& options, KorvelClient& client,
                                          const RunContext& ctx) {
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    return publish_built(client, sdk::build_set_purpose(*channel, options.purpose),
                         "build_set_purpose", ctx.out);
}

// This and the next four verbs differ only in their builder. A verb that needs more than the
// channel does not fit the function pointer's type and must parse its channel itself, as run_topic
// does.
std::expected<void, CliError> run_join(const JoinOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    return publish_for_channel(options.channel, &sdk::build_join, "build_join", client, ctx);
}

std::expected<void, CliError> run_leave(const LeaveOptions& options, KorvelClient& client,
                                        const RunContext& ctx) {
    return publish_for_channel(options.channel, &sdk::build_leave, "build_leave", client, ctx);
}

std::expected<void, CliError> run_archive(const ArchiveOptions& options, KorvelClient& client,
                                          const RunContext& ctx) {
    return publish_for_channel(options.channel, &sdk::build_archive, "build_archive", client, ctx);
}

std::expected<void, CliError> run_unarchive(const UnarchiveOptions& options, KorvelClient& client,
                                            const RunContext& ctx) {
    return publish_for_channel(options.channel, &sdk::build_unarchive, "build_unarchive", client,
                               ctx);
}

std::expected<void, CliError> run_delete(const DeleteOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    return publish_for_channel(options.channel, &sdk::build_delete_channel, "build_delete_channel",
                               client, ctx);
}

// The checks run in the order pubkey, channel, role, and the first failure is the one reported.
std::expected<void, CliError> run_add_member(const AddMemberOptions& options, KorvelClient& client,
                                             const RunContext& ctx) {
    // Used purely as a test: the checked value is dropped and the builder later receives the text
    // from the options.
    if (auto key = validate_hex64(options.pubkey); !key) return std::unexpected(key.error());
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    // Without --role this stays empty and the builder gets no role, so no default is chosen here.
    std::optional<sdk::MemberRole> role;
    if (options.role) {
        auto parsed = sdk::member_role_from_str(*options.role);
        if (!parsed) {
            return std::unexpected(CliError::user(
                "--role must be owner/admin/member/guest/bot (got: " + *options.role + ")"));
        }
        role = *parsed;
    }
    return publish_built(client, sdk::build_add_member(*channel, options.pubkey, role),
                         "build_add_member", ctx.out);
}

// Checks the pubkey before the channel, as run_add_member does, so both commands report the same
// fault first.
std::expected<void, CliError> run_remove_member(const RemoveMemberOptions& options,
                                                KorvelClient& client, const RunContext& ctx) {
    if (auto key = validate_hex64(options.pubkey); !key) return std::unexpected(key.error());
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    return publish_built(client, sdk::build_remove_member(*channel, options.pubkey),
                         "build_remove_member", ctx.out);
}

// Takes the variable's value as an argument instead of reading it, so the rule depends on its two
// inputs alone. With "anyone,nobody", the policy "nobody" passes and "owner_only" is refused.
std::expected<void, CliError> check_policy_allowed(std::string_view policy,
                                                   const std::optional<std::string>& allowed) {
    if (!allowed) return {};
    const auto pieces = parse_comma_list(*allowed);
    // A list that yields no pieces sets no restriction, the same as an unset variable; it does not
    // forbid everything.
    if (pieces.empty()) return {};
    for (const auto& piece : pieces) {
        // The comparison is exact, letter case included.
        if (piece == policy) return {};
    }
    return std::unexpected(CliError::user(
        "channel_add_policy '" + std::string(policy) + "' is not permitted on this deployment (" +
        std::string(kAllowedPoliciesVariable) + "=" + *allowed + ")"));
}

std::expected<void, CliError> run_set_add_policy(const SetAddPolicyOptions& options,
                                                 KorvelClient& client, const RunContext& ctx) {
    const std::string& policy = options.policy;
    // The fixed names are tested before the deployment's list, so an unknown policy is refused
    // even if the variable names it. The list can narrow the three choices but not add to them.
    if (policy != "anyone" && policy != "owner_only" && policy != "nobody") {
        return std::unexpected(CliError::user(
            "--policy must be 'anyone', 'owner_only', or 'nobody' (got: " + policy + ")"));
    }
    // Unset, empty or not UTF-8: every policy is allowed.
    std::optional<std::string> allowed = ctx.env(std::string(kAllowedPoliciesVariable));
    // Must precede the check below, whose refusal message quotes the variable's whole value.
    if (allowed && !nostr::is_valid_utf8(*allowed)) allowed.reset();
    if (auto permitted = check_policy_allowed(policy, allowed); !permitted) {
        return std::unexpected(permitted.error());
    }
    // No channel is involved: the policy is all the builder receives.
    return publish_built(client, sdk::build_channel_add_policy(policy), "build_channel_add_policy",
                         ctx.out);
}

}  // namespace korvel::cli::channels
