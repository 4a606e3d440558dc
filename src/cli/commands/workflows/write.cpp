// `workflows create`, `update`, `delete`, `trigger` and `approve`. A relay
// answer of "duplicate" is success here: the event is there.
#include "cli/commands/workflows/rows.h"
#include "cli/commands/workflows/workflows.h"
#include "cli/identifiers.h"
#include "cli/input.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/client.h"
#include "client/write_reply.h"
#include "nostr/random.h"
#include "sdk/checks.h"
#include "sdk/project.h"

namespace korvel::cli::workflows {

namespace {

// Publishes the built event and prints the normalised answer.
std::expected<void, CliError> publish(const KorvelClient& client,
                                      std::expected<sdk::UnsignedEvent, sdk::SdkError> event,
                                      Output& out) {
    // The builder's failure is turned into a CLI error here, so a handler can pass a builder's
    // result straight in. Nothing is signed or sent after a failed build.
    if (!event) return std::unexpected(sdk_error(event.error()));
    return publish_and_print(client, *event, out);
}

}  // namespace

// Chooses the id locally, builds, signs and submits the event, then lets the answer decide which
// id is printed. Each failure returns before the next step, and the output is written last, so a
// failed create prints no result line.
std::expected<void, CliError> run_create(const CreateOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    // Read after the channel has been checked: with "-" this consumes standard input, which a bad
    // id should not cost the caller.
    auto yaml = read_content(options.yaml, ctx.in, sdk::kMaxContentBytes);
    if (!yaml) return std::unexpected(yaml.error());
    // A fresh id for each run, so creating twice from the same YAML gives two workflows. The text
    // is kept because it is also the fallback for the printed id.
    const std::string new_id = nostr::uuid_v4();
    // Parsed back because the builder takes a Uuid and not its text.
    auto workflow = parse_uuid(new_id);
    if (!workflow) return std::unexpected(workflow.error());
    auto event = sdk::build_workflow_def(*channel, *workflow, *yaml);
    if (!event) return std::unexpected(sdk_error(event.error()));
    // Submitted directly and not through publish, because the answer itself is needed below to
    // find the id.
    auto answer = sign_and_submit(client, *event);
    if (!answer) return std::unexpected(answer.error());
    // The relay may name the workflow itself.
    const std::string id = extract_relay_response_field(*answer, "workflow_id").value_or(new_id);
    // If the answer has no "workflow_id", the line shows new_id, the id the event was built with.
    ctx.out.write(create_response_line(*answer, "workflow_id", id));
    return {};
}

std::expected<void, CliError> run_update(const UpdateOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    auto workflow = parse_uuid(options.workflow);
    if (!workflow) return std::unexpected(workflow.error());
    auto yaml = read_content(options.yaml, ctx.in, sdk::kMaxContentBytes);
    if (!yaml) return std::unexpected(yaml.error());
    // The caller already knows the id, so there is none to settle from the answer and the shared
    // helper can print it.
    return publish(client, sdk::build_workflow_update(*channel, *workflow, *yaml), ctx.out);
}

std::expected<void, CliError> run_delete(const DeleteOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    auto workflow = parse_uuid(options.workflow);
    if (!workflow) return std::unexpected(workflow.error());
    // Kind 30620 is in the addressable range, where kind, author and "d" tag together identify an
    // event, so the author's key is passed along with the id. It is the client's own key.
    return publish(client, sdk::build_workflow_delete(client.keys().public_key_hex(), *workflow),
                   ctx.out);
}

std::expected<void, CliError> run_trigger(const TriggerOptions& options, KorvelClient& client,
                                          const RunContext& ctx) {
    auto workflow = parse_uuid(options.workflow);
    if (!workflow) return std::unexpected(workflow.error());
    // An absent --inputs ends here; an empty one does not, and goes on to inputs_content.
    if (!options.inputs) return publish(client, sdk::build_workflow_trigger(*workflow), ctx.out);
    auto content = inputs_content(*options.inputs);
    if (!content) return std::unexpected(content.error());
    auto event = sdk::build_workflow_trigger_with_inputs(*workflow, std::move(*content));
    // Handled here and not in publish, because this builder's failure is reported with the prefix
    // "tag error: " instead of through sdk_error.
    if (!event) return std::unexpected(CliError::other("tag error: " + event.error().detail()));
    return publish_and_print(client, *event, ctx.out);
}

std::expected<void, CliError> run_approve(const ApproveOptions& options, KorvelClient& client,
                                          const RunContext& ctx) {
    // The token is a secret: a malformed one is refused without echoing it,
    // and only its digest is sent.
    if (!sdk::Uuid::parse(options.token))
        return std::unexpected(CliError::user("invalid --token: not a UUID"));
    // One builder serves both answers: approved tells approval from denial, and a missing note
    // becomes an empty string.
    return publish(client,
                   sdk::build_workflow_approval(token_digest(options.token), options.approved,
                                                options.note.value_or("")),
                   ctx.out);
}

}  // namespace korvel::cli::workflows
