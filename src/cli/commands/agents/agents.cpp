/*
 * Declares the agents subcommands and runs the draft and archive-listing ones. register_agents
 * ties command names and options to record types and handlers; a handler gets its filled record
 * together with the client and the run's streams. Both draft handlers take the same path:
 * require_owner, read_prompt, a build function that yields a DraftRequest, then publish_draft,
 * which publishes the event and prints what draft_answer makes of the relay's reply. Errors are
 * returned as CliError values, and a draft's answer is printed after the steps before it have
 * succeeded.
 */
#include "cli/commands/agents/agents.h"

#include <array>

#include "cli/commands/agents/archived.h"
#include "cli/commands/agents/drafts.h"
#include "cli/input.h"
#include "cli/output.h"
#include "client/client.h"
#include "nostr/json.h"
#include "nostr/json_walk.h"
#include "nostr/keys.h"

namespace korvel::cli::agents {

namespace {

using nlohmann::json;

// A prompt holds at most 20,000 characters once trimmed; standard input is
// kept up to this many bytes, room for any such prompt and the white space
// around it. Past it the prompt cannot be one.
constexpr std::size_t kMaxStdinPromptBytes = std::size_t{1} << 20;

// Yields the prompt given on the command line, or standard input's text for "-". Just the byte cap
// is enforced here; the character limit appears in the error text but is not counted.
std::expected<std::string, CliError> read_prompt(std::string_view value, std::FILE* in) {
    // A 20,000-character prompt takes at most 80,000 bytes of UTF-8, far below the cap of
    // 1,048,576, so the cap does not turn away a valid prompt unless the white space around it is
    // enormous.
    auto prompt = read_or_stdin(value, in, kMaxStdinPromptBytes);
    if (!prompt) return std::unexpected(prompt.error());
    if (!prompt->whole()) return std::unexpected(too_long("system prompt", kMaxPromptChars));
    return std::move(prompt->text);
}

constexpr std::string_view kDraftMessage =
    "Draft sent to Korvel for owner review. Nothing changes until the owner saves it.";

constexpr const char* kArchiveAfterHelp =
    "The relay chooses the consent path (self, admin or owner) from the submitted request; this command does not retry with a different shape.\n"
    "\n"
    "Suggested --reason codes: rotated, retired, bot-rebuilt, left-organization, spam. Unknown values are allowed.\n"
    "\n"
    "Archiving somebody else's identity is a human owner's or admin's action: an agent running under KORVEL_AUTH_TAG signs as itself and can only satisfy the self path (target equal to signer), never the owner-of-agent path for another identity.\n"
    "\n"
    "Examples:\n"
    "  korvel agents archive <PUBKEY> --reason retired\n"
    "  korvel agents archive <PUBKEY> --reason bot-rebuilt --replaced-by <NEW_PUBKEY>";

constexpr const char* kArchivedAfterHelp =
    "Verifies the snapshot's NIP-11 `self` authorship, event id, signature and NIP-70 `-` protection tag before trusting it. Any trust failure is an error with a non-zero exit status, never a false empty success: verification is the whole purpose of this command.\n"
    "\n"
    "Examples:\n"
    "  korvel agents archived";

// Takes the build result unopened, so both handlers can pass it straight in and a failed build
// returns before anything is sent. By the time draft_answer runs the event is already published,
// so an error from there means an unreadable reply and not that nothing was sent.
std::expected<void, CliError> publish_draft(const KorvelClient& client,
                                            std::expected<DraftRequest, CliError> draft,
                                            const RunContext& ctx) {
    if (!draft) return std::unexpected(draft.error());
    auto published = client.publish_ephemeral_event(draft->event);
    if (!published) return std::unexpected(published.error());
    auto answer = draft_answer(*published, draft->request_id, draft->action);
    if (!answer) return std::unexpected(answer.error());
    ctx.out.line(*answer);
    return {};
}

// These words must match those register_agents accepts for --respond-to. Values other than
// OwnerOnly come out as "anyone", so a new enumerator needs its own case here.
std::string_view to_wire(RespondTo respond_to) {
    return respond_to == RespondTo::OwnerOnly ? "owner-only" : "anyone";
}

}  // namespace

void register_agents(Group& group) {
    // The type argument, the member pointers and the handler must name the same record, because
    // the handler receives the record these options fill.
    auto& create = group.subcommand<DraftCreateOptions>(
        "draft-create", "Open a prefilled create-agent form in the owner's Korvel app",
        &run_draft_create);
    create.option("--channel", &DraftCreateOptions::channel)
        .help("Current channel UUID; the new agent is added here after save");
    create.option("--display-name", &DraftCreateOptions::display_name).help("Proposed agent name");
    create.option("--system-prompt", &DraftCreateOptions::system_prompt)
        .help("Proposed instructions; use '-' to read from stdin");

    auto& update = group.subcommand<DraftUpdateOptions>(
        "draft-update", "Open a prefilled edit-agent form in the owner's Korvel app",
        &run_draft_update);
    update.option("--channel", &DraftUpdateOptions::channel).help("Current channel UUID");
    update.option("--agent-name", &DraftUpdateOptions::agent_name)
        .help("Current name of the personal agent to update");
    update.option("--display-name", &DraftUpdateOptions::display_name);
    update.option("--system-prompt", &DraftUpdateOptions::system_prompt)
        .help("Replacement instructions; use '-' to read from stdin");
    update.option("--runtime", &DraftUpdateOptions::runtime);
    update.option("--provider", &DraftUpdateOptions::provider);
    update.option("--model", &DraftUpdateOptions::model);
    update.option("--respond-to", &DraftUpdateOptions::respond_to,
                  {{"owner-only", RespondTo::OwnerOnly}, {"anyone", RespondTo::Anyone}});

    auto& archive = group.subcommand<ArchiveOptions>(
        "archive", "Submit a NIP-IA archive request for an identity (kind 9035)", &run_archive);
    archive.positional("TARGET_PUBKEY", &ArchiveOptions::target_pubkey)
        .help("Target identity pubkey (hex)");
    archive.option("--reason", &ArchiveOptions::reason)
        .help("Machine-readable reason code, max 64 UTF-8 bytes");
    archive.option("--replaced-by", &ArchiveOptions::replaced_by)
        .help("Rotation pointer pubkey (hex); must differ from the target");
    archive.option("--content", &ArchiveOptions::content)
        .help("Optional human-readable note (not parsed for authorization)");
    archive.after_help(kArchiveAfterHelp);

    auto& unarchive = group.subcommand<UnarchiveOptions>(
        "unarchive", "Submit a NIP-IA unarchive request for an identity (kind 9036)",
        &run_unarchive);
    unarchive.positional("TARGET_PUBKEY", &UnarchiveOptions::target_pubkey)
        .help("Target identity pubkey (hex)");
    unarchive.option("--reason", &UnarchiveOptions::reason)
        .help("Machine-readable reason code, max 64 UTF-8 bytes");
    unarchive.option("--content", &UnarchiveOptions::content)
        .help("Optional human-readable note (not parsed for authorization)");
    unarchive.examples({"korvel agents unarchive <PUBKEY> --reason returned"});

    // No options are declared, which is why run_archived ignores its record.
    auto& archived = group.subcommand<ArchivedOptions>(
        "archived", "Read the relay's current NIP-IA archive snapshot (kind 13535)", &run_archived);
    archived.after_help(kArchivedAfterHelp);
}

// Gets the owner from the client's auth tag and turns its hex form into key bytes. Both a missing
// owner and one that does not parse are auth errors, so the draft commands stop before reading a
// prompt or building an event.
std::expected<nostr::Bytes32, CliError> require_owner(const KorvelClient& client) {
    auto owner = client.auth_tag_owner_hex();
    if (!owner)
        return std::unexpected(CliError::auth("agent draft requests require KORVEL_AUTH_TAG"));
    auto key = nostr::parse_public_key_hex(*owner);
    if (!key)
        return std::unexpected(CliError::auth("invalid owner attestation: " + key.error().message));
    return *key;
}

std::expected<std::string, CliError> draft_answer(std::string_view published,
                                                  std::string_view request_id,
                                                  std::string_view action) {
    // The reply is checked as JSON before output is made, so a malformed one becomes an error and
    // not a half-written line.
    auto answer = nostr::check_json(published);
    if (!answer)
        return std::unexpected(CliError::other("invalid relay response: " + answer.error()));
    std::string line;
    nostr::JsonWriter out(nostr::drain_into_string, &line);
    if (answer->is_object()) {
        const std::string id = nostr::json_string_text(request_id);
        const std::string named = nostr::json_string_text(action);
        const std::string message = nostr::json_string_text(kDraftMessage);
        // Values are ready-made JSON text: the strings have been through json_string_text, while
        // false goes in bare to come out as a boolean. Quoting it would change its type for
        // whoever reads the output.
        const std::array<nostr::JsonMember, 4> set{{{"request_id", id},
                                                    {"action", named},
                                                    {"saved", "false"},
                                                    {"message", message}}};
        nostr::write_json_object(*answer, set, {}, out);
    } else {
        // An array or a plain value has no members to set, so a reply such as [1] is printed
        // without the request id or action.
        nostr::write_json(*answer, out);
    }
    // The writer may still hold output, so line is complete after the flush.
    out.flush();
    return line;
}

std::expected<void, CliError> run_draft_create(const DraftCreateOptions& options,
                                               KorvelClient& client, const RunContext& ctx) {
    // The owner comes first: without one, standard input stays unread.
    auto owner = require_owner(client);
    if (!owner) return std::unexpected(owner.error());
    auto prompt = read_prompt(options.system_prompt, ctx.in);
    if (!prompt) return std::unexpected(prompt.error());
    return publish_draft(
        client, build_create(client.keys(), *owner, options.channel, options.display_name, *prompt),
        ctx);
}

std::expected<void, CliError> run_draft_update(const DraftUpdateOptions& options,
                                               KorvelClient& client, const RunContext& ctx) {
    auto owner = require_owner(client);
    if (!owner) return std::unexpected(owner.error());
    // Values go in by position, so this order must follow that of UpdateFields. The two nullopts
    // stand for the system prompt and the respond-to setting, which are filled in below when
    // given.
    UpdateFields fields{options.display_name, std::nullopt,  options.runtime,
                        options.provider,     options.model, std::nullopt};
    if (options.system_prompt) {
        auto prompt = read_prompt(*options.system_prompt, ctx.in);
        if (!prompt) return std::unexpected(prompt.error());
        fields.system_prompt = std::move(*prompt);
    }
    if (options.respond_to) fields.respond_to = std::string(to_wire(*options.respond_to));
    return publish_draft(
        client, build_update(client.keys(), *owner, options.channel, options.agent_name, fields),
        ctx);
}

std::expected<void, CliError> run_archived(const ArchivedOptions&, KorvelClient& client,
                                           const RunContext& ctx) {
    // Passes the result on unchanged, so a failure to print the snapshot becomes the command's own
    // error.
    return print_archived_snapshot(client, ctx.out);
}

}  // namespace korvel::cli::agents
