/*
 * Publishes a new version of one slug: a value for `set`, a tombstone for `rm`. Both commands
 * normalise the slug and resolve the owner, then read the current head so that the new event can
 * be dated after it. The event is built and submitted, and a confirmation goes out as a notice.
 * Nothing is remembered between calls, so the head is fetched anew for each write, and the first
 * step that fails ends the command with its own error.
 */
#include "cli/commands/mem/writes.h"

#include "cli/commands/mem/heads.h"
#include "cli/commands/mem/input.h"
#include "cli/commands/mem/mem.h"
#include "client/client.h"
#include "client/write_reply.h"

namespace korvel::cli::mem {

namespace engram = core::engram;

namespace {

// Handed to parse_write_response as the text for a relay answer that reports a duplicate.
constexpr std::string_view kDuplicate =
    "relay reported event as duplicate / dominated by a newer head";

// A new head for the slug: after the current one, which may be a tombstone.
std::expected<nostr::Event, CliError> write_after_head(const KorvelClient& client,
                                                       const nostr::Bytes32& owner,
                                                       const std::string& slug,
                                                       const engram::Body& body) {
    // The head is looked up under the client's own public key, the same identity whose keys
    // build_event receives, so the date compared against belongs to this writer's chain.
    auto head = fetch_head(client, client.keys().public_key(), owner, slug);
    if (!head) return std::unexpected(head.error());
    // Stays empty when the slug has no head yet, and the first version is then dated without a
    // lower bound.
    std::optional<std::uint64_t> previous;
    if (*head) previous = (*head)->event.created_at;
    return publish_engram(client, owner, body, previous);
}

}  // namespace

// For example, verb "wrote", slug "notes" and created_at 1700000000 give "wrote notes (event <id>,
// created_at 1700000000)". `extra` lands directly after the number, so it has to bring its own
// separator.
std::string confirmation(std::string_view verb, std::string_view slug, const nostr::Event& event,
                         std::string_view extra) {
    return std::string(verb) + " " + std::string(slug) + " (event " + event.id + ", created_at " +
           std::to_string(event.created_at) + std::string(extra) + ")\n";
}

engram::Body value_body(const std::string& slug, std::string value) {
    if (slug == "core") return engram::Body::core(std::move(value));
    return engram::Body::memory(slug, std::move(value));
}

std::expected<std::string, CliError> submit_engram(const KorvelClient& client,
                                                   const nostr::Event& event) {
    auto answer = client.submit_event(event);
    if (!answer) return std::unexpected(answer.error());
    // A delivered request is not yet an accepted event: the relay can refuse in its answer, so the
    // answer is parsed before it counts as success.
    auto checked = parse_write_response(*answer, kDuplicate);
    if (!checked) return std::unexpected(checked.error());
    return *answer;
}

std::expected<nostr::Event, CliError> publish_engram(const KorvelClient& client,
                                                     const nostr::Bytes32& owner,
                                                     const engram::Body& body,
                                                     std::optional<std::uint64_t> previous) {
    // The clock alone would not do: a head dated at or ahead of local time would otherwise not be
    // followed by a later event.
    const std::uint64_t created_at = engram::monotonic_created_at(now_secs(), previous);
    auto event = engram::build_event(client.keys(), owner, body, created_at);
    if (!event) {
        return std::unexpected(CliError::other("build event failed: " + event.error().text()));
    }
    if (auto submitted = submit_engram(client, *event); !submitted) {
        return std::unexpected(submitted.error());
    }
    return *event;
}

std::expected<void, CliError> run_set(const SetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    // Done before standard input is read, so a bad slug fails without consuming the pipe.
    auto slug = normalized_slug(options.slug);
    if (!slug) return std::unexpected(slug.error());
    std::string value = options.value;
    if (value == "-") {
        auto read =
            read_stdin_limited(ctx.in, engram::kMaxBodyBytes,
                               "stdin value exceeds " + std::to_string(engram::kMaxBodyBytes) +
                                   "-byte NIP-44 plaintext limit");
        if (!read) return std::unexpected(read.error());
        // Only piped input is held to this; an empty value typed as the argument goes through,
        // which is how core is blanked.
        if (read->empty() && !options.allow_empty) {
            return std::unexpected(CliError::user(
                "refusing to write empty value from stdin (an upstream pipeline step likely "
                "failed). Pass --allow-empty to confirm, or use `korvel mem rm <slug>` to "
                "tombstone."));
        }
        value = std::move(*read);
    }
    auto owner = resolve_owner(client, options.owner);
    if (!owner) return std::unexpected(owner.error());
    auto event = write_after_head(client, *owner, *slug, value_body(*slug, std::move(value)));
    if (!event) return std::unexpected(event.error());
    ctx.out.notice(confirmation("wrote", *slug, *event));
    return {};
}

std::expected<void, CliError> run_rm(const RmOptions& options, KorvelClient& client,
                                     const RunContext& ctx) {
    auto slug = normalized_slug(options.slug);
    if (!slug) return std::unexpected(slug.error());
    // Tested on the normalised slug, and before any head is fetched.
    if (*slug == "core") {
        return std::unexpected(CliError::user(
            "core cannot be tombstoned; overwrite it with `korvel mem set core ''` instead"));
    }
    auto owner = resolve_owner(client, options.owner);
    if (!owner) return std::unexpected(owner.error());
    // A memory body with no value is the tombstone; an empty string would be a stored, empty value
    // instead.
    auto event = write_after_head(client, *owner, *slug, engram::Body::memory(*slug, std::nullopt));
    if (!event) return std::unexpected(event.error());
    ctx.out.notice(confirmation("tombstoned", *slug, *event));
    return {};
}

}  // namespace korvel::cli::mem
