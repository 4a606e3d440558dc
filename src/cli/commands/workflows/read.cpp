// `workflows list`, `get` and `runs`: one filter each, the relay's events
// shaped into rows in the order it sent them. A reply that is not a JSON
// array counts as no events.
#include <nlohmann/json.hpp>

#include "cli/commands/workflows/rows.h"
#include "cli/commands/workflows/workflows.h"
#include "cli/event_output.h"
#include "cli/identifiers.h"
#include "cli/output.h"
#include "client/client.h"
#include "client/event_readers.h"
#include "client/held_answer.h"
#include "nostr/json.h"
#include "sdk/kinds.h"

namespace korvel::cli::workflows {

namespace {

// Each event is shaped into its row's text as it is read.
std::expected<void, CliError> print_rows(const KorvelClient& client, const nlohmann::json& filter,
                                         nlohmann::json (*row)(const nlohmann::json&),
                                         Output& out) {
    EventTexts rows;
    {
        auto answer = client.query_multi({filter});
        if (!answer) return std::unexpected(answer.error());
        auto shaped =
            texts_of_events(*answer, [row](nlohmann::json& event) -> std::optional<std::string> {
                return nostr::json_compact(row(event));
            });
        if (!shaped) return std::unexpected(shaped.error());
        rows = std::move(*shaped);
    }
    print_event_texts(rows, out);
    return {};
}

}  // namespace

// The channel and workflow texts go into the filters as typed.
std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    if (auto valid = validate_uuid(options.channel); !valid) return std::unexpected(valid.error());
    nlohmann::json filter = {{"#h", nlohmann::json::array({options.channel})},
                             {"kinds", nlohmann::json::array({sdk::kKindWorkflowDef})}};
    return print_rows(client, filter, &workflow_row, ctx.out);
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_uuid(options.workflow); !valid) return std::unexpected(valid.error());
    nlohmann::json filter = {{"#d", nlohmann::json::array({options.workflow})},
                             {"kinds", nlohmann::json::array({sdk::kKindWorkflowDef})}};
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    // Only the first event is built; an answer that is not a JSON array
    // holds none.
    auto first = read_first_element(std::move(*answer));
    if (!first && first.error().over_budget)
        return std::unexpected(answer_too_large(first.error().text));
    ctx.out.line(first && first->tree ? nostr::json_compact(workflow_row(*first->tree)) : "null");
    return {};
}

std::expected<void, CliError> run_runs(const RunsOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    if (auto valid = validate_uuid(options.workflow); !valid) return std::unexpected(valid.error());
    nlohmann::json filter = {{"#d", nlohmann::json::array({options.workflow})},
                             {"kinds", sdk::kWorkflowRunKinds},
                             {"limit", run_limit(options.limit)}};
    return print_rows(client, filter, &run_row, ctx.out);
}

}  // namespace korvel::cli::workflows
