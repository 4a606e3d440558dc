/*
 * Carries the git commands' reads and writes between their options and the relay. A read checks
 * its ids, builds a filter and prints the query's answer. A write adds the provenance tag, signs,
 * submits and prints the reply; a status is first gathered by read_status and then built by
 * publish_status, which hands it to the same write path. Each step returns its error at once, so a
 * failed check or build means nothing is submitted.
 */
#include "cli/commands/git/git_events.h"

#include <algorithm>
#include <utility>

#include "cli/commands/git_common.h"
#include "cli/event_output.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/client.h"
#include "client/write_reply.h"

namespace korvel::cli::git {

// With both values bad, the owner's error is the one reported.
std::expected<void, CliError> check_repo(std::string_view owner, std::string_view repo_id) {
    if (auto valid = validate_hex64(owner); !valid) return valid;
    return validate_repo_id(repo_id);
}

// In a Nostr filter all conditions must hold together, so the id of an event of another kind
// matches nothing instead of printing the wrong sort of event.
std::expected<nlohmann::json, CliError> event_filter(std::string_view id, sdk::EventKind kind) {
    if (auto valid = validate_hex64(id); !valid) return std::unexpected(valid.error());
    return nlohmann::json{{"ids", nlohmann::json::array({std::string(id)})},
                          {"kinds", nlohmann::json::array({kind})}};
}

std::expected<nlohmann::json, CliError> repo_filter(sdk::EventKind kind, const ListQuery& query) {
    if (auto valid = check_repo(query.repo_owner, query.repo_id); !valid)
        return std::unexpected(valid.error());
    // The coordinate is matched as typed: an upper-case owner stays upper case.
    std::string coordinate = "30617:" + query.repo_owner + ":" + query.repo_id;
    nlohmann::json filter = {{"#a", nlohmann::json::array({coordinate})},
                             {"kinds", nlohmann::json::array({kind})}};
    // An option that was not given leaves its key out, which means no restriction; an empty array
    // would not mean the same. The author is checked as hex, while the label and the limit go in
    // as given.
    if (query.author) {
        if (auto valid = validate_hex64(*query.author); !valid)
            return std::unexpected(valid.error());
        filter["authors"] = nlohmann::json::array({*query.author});
    }
    if (query.label) filter["#t"] = nlohmann::json::array({*query.label});
    if (query.limit) filter["limit"] = *query.limit;
    return filter;
}

std::expected<void, CliError> print_event(const KorvelClient& client, std::string_view id,
                                          sdk::EventKind kind, const RunContext& ctx) {
    auto filter = event_filter(id, kind);
    if (!filter) return std::unexpected(filter.error());
    return print_query_answer(client, *filter, ctx.out);
}

std::expected<void, CliError> print_repo_events(const KorvelClient& client, sdk::EventKind kind,
                                                const ListQuery& query, const RunContext& ctx) {
    auto filter = repo_filter(kind, query);
    if (!filter) return std::unexpected(filter.error());
    return print_query_answer(client, *filter, ctx.out);
}

std::expected<void, CliError> publish_git_event(const KorvelClient& client,
                                                sdk::UnsignedEvent event, const RunContext& ctx) {
    // The tag has to be in place before signing: a Nostr event's id is a hash that covers its
    // tags, and the signature is made over that id.
    auto stamped = with_git_provenance(std::move(event), ctx.env);
    if (!stamped) return std::unexpected(stamped.error());
    auto answer = sign_and_submit(client, *stamped);
    if (!answer) return std::unexpected(answer.error());
    // The relay's answer as it came, its invalid UTF-8 replaced.
    write_lossy(*answer, ctx.out);
    ctx.out.write("\n");
    return {};
}

std::expected<void, CliError> publish_git_create(const KorvelClient& client,
                                                 sdk::UnsignedEvent event, LinkOf link,
                                                 std::string_view owner, std::string_view repo_id,
                                                 const RunContext& ctx) {
    auto stamped = with_git_provenance(std::move(event), ctx.env);
    if (!stamped) return std::unexpected(stamped.error());
    // Signing and submitting are separate steps here because the link needs the event id, which
    // exists only once the event is signed.
    auto signed_event = client.sign_event(*stamped);
    if (!signed_event) return std::unexpected(signed_event.error());
    // The link is made before the next line moves the signed event away; reading its id after that
    // would read a moved-from object.
    std::string created = link(signed_event->id, owner, repo_id);
    auto answer = client.submit_event(std::move(*signed_event));
    if (!answer) return std::unexpected(answer.error());
    ctx.out.write(create_response_line(*answer, "link", created));
    return {};
}

std::vector<std::string> status_recipients(const std::optional<std::string>& owner,
                                           const std::vector<std::string>& to) {
    std::vector<std::string> recipients;
    if (owner) recipients.push_back(*owner);
    for (const auto& key : to) {
        // Searching the list built so far drops repeats of the owner as well as repeats within
        // `to`: owner A with B, A, B gives A, B. First-seen order is kept.
        if (std::ranges::find(recipients, key) == recipients.end()) recipients.push_back(key);
    }
    return recipients;
}

std::expected<sdk::GitStatusMeta, CliError> status_meta(const StatusTarget& target) {
    sdk::GitStatusMeta meta;
    meta.root_event = target.root;
    meta.euc = target.euc;
    // Fails when exactly one of the two is set. Past this point a set owner implies a set id,
    // which the dereferences of repo_id below rely on.
    if (target.repo_owner.has_value() != target.repo_id.has_value())
        return std::unexpected(CliError::user("--repo-owner and --repo-id must be given together"));
    if (target.repo_owner) {
        if (auto valid = check_repo(*target.repo_owner, *target.repo_id); !valid)
            return std::unexpected(valid.error());
        meta.repo = sdk::GitRepoCoord{*target.repo_owner, *target.repo_id};
    }
    // Each recipient is checked in its turn, so the first bad one is named.
    for (const auto& key : target.to) {
        if (auto valid = validate_hex64(key); !valid) return std::unexpected(valid.error());
    }
    // Runs after the checks, so every recipient in the list, the owner included, has passed the
    // hex check.
    meta.recipients = status_recipients(target.repo_owner, target.to);
    return meta;
}

std::expected<StatusParts, CliError> read_status(const StatusTarget& target, std::string_view word,
                                                 const std::optional<std::string>& body,
                                                 const std::optional<std::string>& body_file,
                                                 std::FILE* in) {
    // The root and the status word are checked before the body is read, so a typing error in
    // either is reported without waiting for standard input or consuming it.
    if (auto valid = validate_hex64(target.root); !valid) return std::unexpected(valid.error());
    auto status = parse_status(word);
    if (!status) return std::unexpected(status.error());
    // Standard input is read before the repository and the recipients are
    // looked at.
    auto text = read_optional_body(body, body_file, in);
    if (!text) return std::unexpected(text.error());
    auto meta = status_meta(target);
    if (!meta) return std::unexpected(meta.error());
    return StatusParts{*status, std::move(*text), std::move(*meta)};
}

std::expected<void, CliError> publish_status(const KorvelClient& client, const StatusParts& parts,
                                             const RunContext& ctx) {
    // The status number picks the event kind: 1 gives 1631. A refusal by the builder is turned
    // into a CliError and nothing is sent.
    auto event = sdk::build_git_status(parts.status, parts.text, parts.meta);
    if (!event) return std::unexpected(sdk_error(event.error()));
    return publish_git_event(client, std::move(*event), ctx);
}

}  // namespace korvel::cli::git
