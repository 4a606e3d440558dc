/*
 * Creates a channel from a template in two phases. The first reads the template, settles type,
 * visibility, description and ttl, and resolves the roster; an error there ends the command with
 * nothing written to the relay. The second submits the channel, then its canvas, then its members
 * one by one, all under one channel id. Once the channel exists, failures no longer end the
 * command but go into the single JSON report printed at the end.
 */
#include "cli/commands/channels/ops.h"
#include "cli/commands/channels/templates.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/client.h"
#include "client/write_reply.h"
#include "nostr/json.h"
#include "nostr/json_walk.h"
#include "nostr/random.h"

namespace korvel::cli::channels {

namespace {

using nlohmann::json;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Steps past the inserted text, so a replacement that itself contains `from` is not
        // replaced again without end. With "{channel.name}!" and "dev", 14 characters give way to
        // 3 and the search goes on at 3. `from` must not be empty; both callers pass fixed
        // placeholders.
        at += to.size();
    }
}

// A write answer ({"accepted": ...}) that does not say accepted, as the
// write-answer check words it; nothing for an accepted or other answer.
std::optional<CliError> refused_write(std::string_view answer) {
    auto parsed = nostr::check_json(answer);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nostr::JsonValue accepted = parsed->member("accepted");
    // An object with neither key is not taken for a write answer and so not for a refusal. One
    // with an event_id but no "accepted" goes on to parse_write_response, which decides.
    if (!accepted.present() && !parsed->member("event_id").present()) return std::nullopt;
    if (accepted.is_true()) return std::nullopt;
    auto checked = parse_write_response(answer, "");
    if (checked) return std::nullopt;
    return checked.error();
}

// Sign, submit, and hold a refused write answer against the write.
std::expected<void, CliError> deliver(const sdk::UnsignedEvent& event, KorvelClient& client) {
    auto answer = sign_and_submit(client, event);
    if (!answer) return std::unexpected(answer.error());
    if (auto refused = refused_write(*answer)) return std::unexpected(std::move(*refused));
    return {};
}

// The match is exact and case-sensitive: "forum" gives a type, "Forum" gives none and leads to the
// caller's error.
std::optional<ChannelType> channel_type_from(std::string_view word) {
    if (word == "stream") return ChannelType::Stream;
    if (word == "forum") return ChannelType::Forum;
    return std::nullopt;
}

std::optional<ChannelVisibility> visibility_from(std::string_view word) {
    if (word == "open") return ChannelVisibility::Open;
    if (word == "private") return ChannelVisibility::Private;
    return std::nullopt;
}

}  // namespace

std::string render_canvas(std::string_view canvas, std::string_view channel_name,
                          std::string_view template_name) {
    std::string text(canvas);
    // The second pass runs over the result of the first, so a "{template.name}" inside the channel
    // name is replaced too, but not the reverse.
    replace_all(text, "{channel.name}", channel_name);
    replace_all(text, "{template.name}", template_name);
    return text;
}

nlohmann::json build_template_report(const std::string& channel_id,
                                     const std::string& template_name, const std::string& status,
                                     bool canvas_applied, nlohmann::json members_added,
                                     nlohmann::json member_failures,
                                     const RosterResolution& roster) {
    json report = json::object();
    // The key appears only when the archive snapshot could not be used; the other keys are present
    // in every report, with empty arrays where there is nothing to list.
    if (roster.warning) report["archive_state_warning"] = *roster.warning;
    json archived = json::array();
    for (const auto& entry : roster.archived_excluded) {
        archived.push_back({{"persona_id", entry.persona_id}, {"pubkey", entry.pubkey}});
    }
    json skipped = json::array();
    for (const auto& entry : roster.skipped) {
        skipped.push_back({{"persona_id", entry.persona_id}, {"reason", entry.reason}});
    }
    report["archived_excluded"] = std::move(archived);
    report["canvas_applied"] = canvas_applied;
    report["channel_id"] = channel_id;
    report["member_failures"] = std::move(member_failures);
    report["members_added"] = std::move(members_added);
    report["skipped"] = std::move(skipped);
    report["status"] = status;
    report["template"] = template_name;
    return report;
}

std::expected<void, CliError> create_from_template(const CreateOptions& options,
                                                   KorvelClient& client, const RunContext& ctx) {
    // Checks and roster resolution: nothing is written to the relay yet.
    auto path = resolve_templates_path(options.templates_file, ctx.env);
    if (!path) return std::unexpected(path.error());
    auto found = find_template(*path, *options.template_name);
    if (!found) return std::unexpected(found.error());
    const ChannelTemplateRecord& tmpl = *found;

    // The command line wins over the template. The template's word is only read when the option is
    // absent, so an unknown word there does no harm if --type is given; visibility follows the
    // same rule.
    std::optional<ChannelType> channel_type = options.channel_type;
    if (!channel_type) channel_type = channel_type_from(tmpl.channel_type);
    if (!channel_type) {
        return std::unexpected(CliError::user(
            "template channel_type must be 'stream' or 'forum' (got: " + tmpl.channel_type + ")"));
    }
    std::optional<ChannelVisibility> visibility = options.visibility;
    if (!visibility) visibility = visibility_from(tmpl.visibility);
    if (!visibility) {
        return std::unexpected(CliError::user(
            "template visibility must be 'open' or 'private' (got: " + tmpl.visibility + ")"));
    }
    const std::optional<std::string> description =
        options.description ? options.description : tmpl.description;
    // The ttl comes from the option alone; without it the channel is built with none.
    std::optional<std::int32_t> ttl;
    if (options.ttl) {
        auto seconds = validate_ttl_seconds(*options.ttl);
        if (!seconds) return std::unexpected(seconds.error());
        ttl = *seconds;
    }
    // Agents are looked up under the owner named by the auth tag, or under the client's own key
    // when there is no such tag.
    const std::string owner = client.auth_tag_owner_hex().value_or(client.keys().public_key_hex());
    // Must stay ahead of the creation: a persona with two live agents is an error, and found later
    // it would leave a channel without its members.
    auto roster = build_roster_resolution(client, owner, tmpl.agents, ctx.out);
    if (!roster) return std::unexpected(roster.error());

    // Channel creation: a failure here ends the command.
    const std::string channel_id = nostr::uuid_v4();
    const auto uuid = sdk::Uuid::parse(channel_id);
    if (!uuid) return std::unexpected(CliError::other("invalid channel id: " + uuid.error()));
    std::optional<std::string_view> about;
    // A view into `description`, which therefore has to live until the event is built.
    if (description) about = *description;
    auto create =
        sdk::build_create_channel(*uuid, options.name, visibility, channel_type, about, ttl);
    if (!create) return std::unexpected(builder_failed("build_create_channel", create.error()));
    // A refused creation leaves no channel to put a canvas or members in.
    if (auto created = deliver(*create, client); !created) return std::unexpected(created.error());

    // Completion: failures are reported, not raised.
    bool canvas_applied = false;
    if (tmpl.canvas_template) {
        auto canvas = sdk::build_set_canvas(
            *uuid, render_canvas(*tmpl.canvas_template, options.name, tmpl.name));
        // False when the template has no canvas, when the event cannot be built and when the write
        // fails; the error text is not kept.
        canvas_applied = canvas && deliver(*canvas, client).has_value();
    }

    json added = json::array();
    json failures = json::array();
    // Each agent is tried whatever happened to the one before it, and ends in exactly one of the
    // two arrays, in roster order.
    for (const auto& agent : roster->members) {
        std::expected<void, CliError> outcome;
        auto event = sdk::build_add_member(*uuid, agent.pubkey, sdk::MemberRole::Bot);
        if (!event) {
            outcome = std::unexpected(builder_failed("build_add_member", event.error()));
        } else {
            outcome = deliver(*event, client);
        }
        if (outcome) {
            added.push_back({{"persona_id", agent.persona_id}, {"pubkey", agent.pubkey}});
        } else {
            failures.push_back({{"error", outcome.error().text()},
                                {"persona_id", agent.persona_id},
                                {"pubkey", agent.pubkey}});
        }
    }
    // Read before `failures` is moved into the report. Only failed members make it "partial": with
    // three members and one refused, two are listed as added, one as failed, and the command still
    // returns success. Skipped personas and the canvas have their own keys and leave the status
    // alone.
    const std::string status = failures.empty() ? "ok" : "partial";
    ctx.out.line(
        nostr::json_compact(build_template_report(channel_id, tmpl.name, status, canvas_applied,
                                                  std::move(added), std::move(failures), *roster)));
    return {};
}

}  // namespace korvel::cli::channels
