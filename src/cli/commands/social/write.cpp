// The social writes: a note, the whole contact list, and a list or set
// assembled from the caller's tags.
#include "cli/commands/social/social.h"
#include "cli/commands/social/social_json.h"
#include "cli/event_output.h"
#include "cli/identifiers.h"
#include "cli/publish.h"
#include "client/client.h"
#include "nostr/hex.h"
#include "sdk/profile.h"

namespace korvel::cli::social {

namespace {

// Used when the SDK refuses to build an event; the result is an "other" error, unlike the user
// errors given for malformed arguments.
CliError build_error(const sdk::SdkError& error) {
    return CliError::other("build error: " + error.text());
}

}  // namespace

std::expected<void, CliError> run_publish(const PublishOptions& options, KorvelClient& client,
                                          const RunContext& ctx) {
    // Stays empty for a note that is not a reply, and build_note receives it in either case.
    std::optional<nostr::Bytes32> reply_to;
    if (options.reply_to) {
        if (auto valid = validate_hex64(*options.reply_to); !valid)
            return std::unexpected(valid.error());
        auto id = parse_event_id(*options.reply_to);
        if (!id) return std::unexpected(id.error());
        // value() throws if the conversion fails, so this line relies on the hex check and the ID
        // parse above having returned early on bad input.
        reply_to = nostr::from_hex32(*id).value();
    }
    auto event = sdk::build_note(options.content, reply_to);
    if (!event) return std::unexpected(build_error(event.error()));
    return publish_and_print(client, *event, ctx.out);
}

std::expected<void, CliError> run_set_contacts(const SetContactsOptions& options,
                                               KorvelClient& client, const RunContext& ctx) {
    // The given array becomes the complete new list; nothing is fetched or merged, so contacts
    // left out of it are dropped. An empty array publishes an empty list.
    auto contacts = parse_contacts_json(options.contacts);
    if (!contacts) return std::unexpected(contacts.error());
    auto event = sdk::build_contact_list(*contacts);
    if (!event) return std::unexpected(build_error(event.error()));
    return publish_and_print(client, *event, ctx.out);
}

std::expected<void, CliError> run_set_list(const SetListOptions& options, KorvelClient& client,
                                           const RunContext& ctx) {
    // The kind is settled before the tags are parsed, so an unsupported kind is reported even when
    // the tags are malformed too.
    if (auto valid = validate_social_list_kind(options.kind); !valid)
        return std::unexpected(valid.error());
    auto tags = parse_tags_json(options.tags);
    if (!tags) return std::unexpected(tags.error());
    // The d tag is part of what identifies a parameterized replaceable event. Kind 30000 with
    // [["p","ab"]] is refused here, while kind 10000 with the same tags goes on.
    if (is_parameterized_list_kind(options.kind) && !has_d_tag(*tags)) {
        return std::unexpected(
            CliError::user("kind " + std::to_string(options.kind) +
                           " is parameterized replaceable and requires a d tag"));
    }
    // The caller's tags go out as given; signing still drops a "p" tag
    // naming the caller.
    const auto event = sdk::event_of(options.kind, options.content, std::move(*tags));
    // Signing and sending are separate from printing here, unlike in the two commands above, so
    // that the answer's bytes can be written directly.
    auto answer = sign_and_submit(client, event);
    if (!answer) return std::unexpected(answer.error());
    // The relay's answer as it came, its invalid UTF-8 replaced.
    write_lossy(*answer, ctx.out);
    ctx.out.write("\n");
    return {};
}

}  // namespace korvel::cli::social
