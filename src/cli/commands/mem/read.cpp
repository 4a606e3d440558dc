// `mem ls` and `mem get`: the live slugs of one reader, and one slug's
// value exactly as stored (it is what `mem hash` fingerprints).
#include <nlohmann/json.hpp>

#include "cli/commands/mem/heads.h"
#include "cli/commands/mem/mem.h"
#include "client/client.h"
#include "nostr/hex.h"
#include "nostr/json.h"

namespace korvel::cli::mem {

namespace engram = core::engram;

namespace {

// One query covers every slug and every version; there is no paging.
constexpr int kListingQueryLimit = 5000;

}  // namespace

std::expected<void, CliError> run_ls(const LsOptions& options, KorvelClient& client,
                                     const RunContext& ctx) {
    auto reader = resolve_reader(client, options.owner, options.agent);
    if (!reader) return std::unexpected(reader.error());
    nlohmann::json filter = {
        {"#p", nlohmann::json::array({nostr::to_hex(reader->owner)})},
        {"authors", nlohmann::json::array({nostr::to_hex(reader->author)})},
        {"kinds", nlohmann::json::array({engram::kKind})},
        {"limit", kListingQueryLimit},
    };
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    auto engrams = hold_engrams(std::move(*answer));
    if (!engrams) return std::unexpected(engrams.error());
    // One key exchange for the whole listing; a peer that is no curve point
    // opens nothing.
    std::vector<engram::Listing> rows;
    if (auto conversation = engram::conversation_key(client.keys().secret_key(), reader->peer)) {
        rows = listing_heads(*engrams, *reader, *conversation);
        nostr::wipe(*conversation);
    }
    if (options.json) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& row : rows) {
            array.push_back(
                {{"slug", row.slug}, {"event_id", row.event_id}, {"created_at", row.created_at}});
        }
        ctx.out.line(nostr::json_compact(array));
        return {};
    }
    if (rows.empty()) {
        ctx.out.notice("(no memories besides core)\n");
        return {};
    }
    for (const auto& row : rows) {
        ctx.out.line(row.slug + "\t" + std::to_string(row.created_at) + "\t" + row.event_id);
    }
    return {};
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    auto value = read_slug_value(client, options.slug, options.owner, options.agent);
    if (!value) return std::unexpected(value.error());
    ctx.out.write(value->text);
    // The value is the whole output: a failed write is the command's error.
    if (auto error = ctx.out.flush_out())
        return std::unexpected(CliError::other(os_error_text(*error)));
    return {};
}

}  // namespace korvel::cli::mem
