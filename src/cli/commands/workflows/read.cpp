// `workflows list`, `get` and `runs`: one filter each, the relay's events
// shaped into rows in the order it sent them. A reply that is not a JSON
// array counts as no events.
#include <nlohmann/json.hpp>

#include "cli/commands/workflows/rows.h"
#include "cli/commands/workflows/workflows.h"
#include "cli/event_output.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "cli/record_rows.h"
#include "client/answer.h"
#include "client/client.h"
#include "nostr/json.h"
#include "sdk/kinds.h"

namespace korvel::cli::workflows {

namespace {

// Each event is written as its row as it is read.
std::expected<void, CliError> print_rows(const KorvelClient& client, const nlohmann::json& filter,
                                         RowWriter row, Output& out) {
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    write_record_rows(*answer, row, out);
    return {};
}

}  // namespace

// The channel and workflow texts go into the filters as typed.
std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    if (auto valid = validate_uuid(options.channel); !valid) return std::unexpected(valid.error());
    nlohmann::json filter = {{"#h", nlohmann::json::array({options.channel})},
                             {"kinds", nlohmann::json::array({sdk::kKindWorkflowDef})}};
    return print_rows(client, filter, &write_workflow_row, ctx.out);
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_uuid(options.workflow); !valid) return std::unexpected(valid.error());
    nlohmann::json filter = {{"#d", nlohmann::json::array({options.workflow})},
                             {"kinds", nlohmann::json::array({sdk::kKindWorkflowDef})}};
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    // Only the first event is read; an answer that is not a JSON array
    // holds none.
    auto root = nostr::check_json(*answer);
    const nostr::JsonValue first = root ? first_event(*root) : nostr::JsonValue();
    if (!first.present()) {
        ctx.out.line("null");
        return {};
    }
    OutputWriter out(ctx.out);
    write_workflow_row(first, *out);
    out->put('\n');
    return {};
}

std::expected<void, CliError> run_runs(const RunsOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    if (auto valid = validate_uuid(options.workflow); !valid) return std::unexpected(valid.error());
    nlohmann::json filter = {{"#d", nlohmann::json::array({options.workflow})},
                             {"kinds", sdk::kWorkflowRunKinds},
                             {"limit", run_limit(options.limit)}};
    return print_rows(client, filter, &write_run_row, ctx.out);
}

}  // namespace korvel::cli::workflows
