#include "cli/commands/canvas.h"

#include <optional>

#include "cli/identifiers.h"
#include "cli/input.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/answer.h"
#include "client/client.h"
#include "sdk/channel.h"
#include "sdk/kinds.h"

namespace korvel::cli::canvas {

namespace {

// A canvas has no size limit of its own; standard input is bounded all the
// same, far past any canvas a relay would take.
constexpr std::size_t kMaxStdinCanvasBytes = std::size_t{16} << 20;

}  // namespace

void register_canvas(Group& group) {
    auto& get =
        group.subcommand<GetOptions>("get", "Get the canvas document for a channel", &run_get);
    get.option("--channel", &GetOptions::channel).help("Channel UUID");

    auto& set = group.subcommand<SetOptions>(
        "set", "Set (replace) the canvas document for a channel", &run_set);
    set.option("--channel", &SetOptions::channel).help("Channel UUID");
    set.option("--content", &SetOptions::content)
        .help("Canvas content (markdown; use '-' to read from stdin)");
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_uuid(options.channel); !valid) return std::unexpected(valid.error());
    // The channel goes into the filter as typed.
    nlohmann::json filter = {{"#h", nlohmann::json::array({options.channel})},
                             {"kinds", nlohmann::json::array({sdk::kKindCanvas})}};
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    ctx.out.line(canvas_text(*body));
    return {};
}

std::expected<void, CliError> run_set(const SetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    // Standard input is read before the channel is looked at.
    auto content = read_or_stdin(options.content, ctx.in, kMaxStdinCanvasBytes);
    if (!content) return std::unexpected(content.error());
    if (!content->whole()) return std::unexpected(stdin_too_long(kMaxStdinCanvasBytes));
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    auto event = sdk::build_set_canvas(*channel, content->text);
    if (!event) return std::unexpected(builder_failed("build_set_canvas", event.error()));
    return publish_and_print(client, *event, ctx.out);
}

std::string canvas_text(std::string_view body) {
    // Only the first event counts: every later version is passed over
    // without being read.
    auto answer = nostr::check_json(body);
    if (!answer) return "null";
    return read_event_fields(first_event(*answer)).content.string().value_or("null");
}

}  // namespace korvel::cli::canvas
