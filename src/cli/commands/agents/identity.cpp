// `agents archive` and `agents unarchive`: a protected request naming the
// target, signed as the caller without the configured auth tag. When the
// caller is the owner that the target's profile attests, the request
// carries that attestation; the relay decides which consent path it meets.
#include "cli/commands/agents/agents.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "client/answer.h"
#include "client/client.h"
#include "client/write_reply.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "sdk/checks.h"
#include "sdk/kinds.h"

namespace korvel::cli::agents {

namespace {

using nlohmann::json;

// Compares byte by byte after tolower, which is enough for hex keys. The casts matter because
// tolower is undefined for a negative char.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The attestation to attach: none on the self path (no query), else the
// one the target's profile holds for the caller.
std::expected<std::optional<sdk::AuthTagStrings>, CliError> resolve_auth(
    const KorvelClient& client, const std::string& target, const std::string& own_key) {
    // Case is ignored because the target is used as typed, so the caller's own key in capitals
    // still counts as the self path. The empty result is a success, not an error.
    if (equal_ignoring_case(target, own_key)) return std::nullopt;
    json filter = {{"authors", json::array({target})},
                   {"kinds", json::array({sdk::kKindProfile})},
                   {"limit", 1}};
    auto body = client.query_multi({filter});
    if (!body) {
        return std::unexpected(
            CliError::other("failed to fetch target kind:0: " + body.error().text()));
    }
    // Only the first profile is read.
    auto answer = nostr::check_json(*body);
    if (!answer)
        return std::unexpected(CliError::other("invalid kind:0 query response: " + answer.error()));
    if (!answer->is_array()) {
        return std::unexpected(
            CliError::other("invalid kind:0 query response: expected an array of events"));
    }
    // Finding no attestation is not an error either: the optional comes back empty and the request
    // goes out without one, unlike a failed query or an unreadable answer, which stops the
    // command.
    return extract_owner_auth_tag(read_event_fields(first_event(*answer)).tags, own_key);
}

using BuildRequest = std::function<sdk::BuildResult(const std::optional<sdk::AuthTagStrings>&)>;

// The path both verbs share; `build` is the one step that differs and gets the attestation, if
// there is one. Each step returns on its first failure, so the JSON line is printed only for a
// request the relay accepted.
std::expected<void, CliError> submit_identity_request(KorvelClient& client,
                                                      const std::string& target,
                                                      std::string_view action,
                                                      const BuildRequest& build,
                                                      const RunContext& ctx) {
    // Comes before all else because the target goes into the profile query and the own-key
    // comparison; a malformed key ends here with no request sent.
    if (auto valid = validate_hex64(target); !valid) return std::unexpected(valid.error());
    const std::string own_key = client.keys().public_key_hex();
    auto attestation = resolve_auth(client, target, own_key);
    if (!attestation) return std::unexpected(attestation.error());
    auto event = build(*attestation);
    if (!event) {
        return std::unexpected(
            CliError::user("invalid " + std::string(action) + " request: " + event.error().text()));
    }
    auto signed_event = client.sign_event_unchecked(*event);
    if (!signed_event) return std::unexpected(signed_event.error());
    // Copied now because the event is moved into submit_event on the next line, while the id is
    // still needed for the printed answer.
    const std::string event_id = signed_event->id;
    auto answer = client.submit_event(std::move(*signed_event));
    if (!answer) return std::unexpected(answer.error());
    // A 2xx answer that refuses the request is no success.
    if (auto accepted = check_write_accepted(*answer); !accepted) {
        return std::unexpected(accepted.error());
    }
    nlohmann::ordered_json printed;
    printed["action"] = action;
    printed["event_id"] = event_id;
    printed["ok"] = true;
    printed["target"] = target;
    ctx.out.line(nostr::json_compact(printed));
    return {};
}

}  // namespace

// An ambiguous profile yields nothing: two "auth" tags are refused even if one of them is well
// formed and names the owner.
std::optional<sdk::AuthTagStrings> extract_owner_auth_tag(nostr::JsonValue tags,
                                                          std::string_view owner) {
    std::optional<EventTag> found;
    bool twice = false;
    each_tag(tags, [&](const EventTag& tag) {
        if (!tag.named("auth")) return true;
        // Set before `found` is overwritten, or the first tag would count as a repeat. The first
        // "auth" tag leaves `twice` false and the walk goes on; a second sets it and returns
        // false, which ends the walk.
        twice = found.has_value();
        found = tag;
        return !twice;
    });
    if (!found || twice || found->size != 4) return std::nullopt;
    // All four elements have to be strings, which is what lets the values below be dereferenced
    // without further checks.
    for (std::size_t i = 0; i < 4; ++i) {
        if (!found->has_string(i)) return std::nullopt;
    }
    const std::string tag_owner = *found->string(1);
    const std::string signature = *found->string(3);
    // With `owner` at 64 characters and the two equal in length, tag_owner has 64 as well, so the
    // next check need only test its digits. The signature has to be 128 hex digits, the 64 bytes
    // of a Schnorr signature.
    if (owner.size() != 64 || !equal_ignoring_case(tag_owner, owner)) return std::nullopt;
    if (signature.size() != 128 || !nostr::is_hex(tag_owner) || !nostr::is_hex(signature)) {
        return std::nullopt;
    }
    return sdk::AuthTagStrings{"auth", tag_owner, *found->string(2), signature};
}

std::expected<void, CliError> run_archive(const ArchiveOptions& options, KorvelClient& client,
                                          const RunContext& ctx) {
    const std::string content = options.content.value_or("");
    // The lambda captures `options` and `content` by reference. That holds because
    // submit_identity_request calls it before it returns and does not keep it.
    return submit_identity_request(
        client, options.target_pubkey, "archive",
        [&](const std::optional<sdk::AuthTagStrings>& auth) {
            return sdk::build_archive_identity_request(options.target_pubkey, content,
                                                       options.reason, options.replaced_by, auth);
        },
        ctx);
}

std::expected<void, CliError> run_unarchive(const UnarchiveOptions& options, KorvelClient& client,
                                            const RunContext& ctx) {
    const std::string content = options.content.value_or("");
    // Same path as run_archive, but the request has no replaced_by to pass on.
    return submit_identity_request(
        client, options.target_pubkey, "unarchive",
        [&](const std::optional<sdk::AuthTagStrings>& auth) {
            return sdk::build_unarchive_identity_request(options.target_pubkey, content,
                                                         options.reason, auth);
        },
        ctx);
}

}  // namespace korvel::cli::agents
